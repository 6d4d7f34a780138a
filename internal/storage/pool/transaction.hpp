#pragma once
// Running a function in one transaction on a borrowed connection: the shape of
// every multi-statement read and batch write.
//
//   auto rows = pool::InTransaction(pool, ctx, [&](pqxx::work& tx) -> core::Result<Rows> {
//     ...
//   });
//
// The transaction commits when the function returns success and rolls back when
// it returns an error or throws; the connection goes back to the pool either way.
// The context's deadline and cancellation reach every statement (see pool.hpp).

#include <optional>
#include <type_traits>

#include <pqxx/transaction>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::pool {

// `fn` takes Tx& and returns core::Result<T> or core::Status; so does this. Errors
// of its own: "begin tx: ...", "commit tx: ...". A libpqxx exception escaping `fn`
// becomes the lease's Failure(), unwrapped. When a statement failed inside the
// transaction and `fn` still returned success (it caught the exception), the
// server would answer COMMIT with ROLLBACK and libpqxx 6 would report success: the
// transaction is rolled back instead and the error is kRolledBack.
template <typename Tx = pqxx::work, typename Fn>
[[nodiscard]] auto InTransaction(Pool& pool, const core::Context& ctx, Fn&& fn) -> std::invoke_result_t<Fn&, Tx&> {
  using R = std::invoke_result_t<Fn&, Tx&>;
  auto fail = [](core::Error err) { return R(std::unexpect, std::move(err)); };
  auto lease = pool.Acquire(ctx);
  if (!lease) {
    return fail(core::Wrap(lease.error(), "begin tx"));
  }
  std::optional<Tx> tx;
  try {
    tx.emplace(lease->Connection());
  } catch (const std::exception& e) {
    return fail(core::Wrap(lease->Failure(e), "begin tx"));
  }
  R result = [&]() -> R {
    try {
      return fn(*tx);
    } catch (const std::exception& e) {
      return fail(lease->Failure(e));
    }
  }();
  if (!result) {
    // The destructor rolls back; a rollback that fails leaves the connection
    // outside idle state, and the lease then closes it.
    tx.reset();
    return result;
  }
  if (lease->InFailedTransaction()) {
    tx.reset();
    return fail(core::Wrap(core::Error(kRolledBack), "commit tx"));
  }
  try {
    tx->commit();
  } catch (const std::exception& e) {
    return fail(core::Wrap(lease->Failure(e), "commit tx"));
  }
  return result;
}

}  // namespace korvane::pool
