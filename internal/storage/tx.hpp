#pragma once
// A transaction on a connection borrowed from the pool, for writers that run
// several statements of their own as one unit (the sync program's cache writers).
//
// Move-only; used by one thread at a time. It rolls back when destroyed without
// Commit, and the connection goes back to the pool with it. Statements with a
// fixed text run prepared: prepared on the connection the first time they run
// there, executed by name afterwards.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pqxx/result>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/pool/pool.hpp"

namespace pqxx {
class dbtransaction;
}

namespace korvane::storage {

class Tx {
 public:
  // Borrows a connection and begins. Errors as the pool reports them, after
  // "begin tx: ".
  [[nodiscard]] static core::Result<Tx> Begin(pool::Pool& db, const core::Context& ctx);

  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  ~Tx();

  // Runs `sql` with `params`, prepared under `name` when the name is not empty (a
  // name must always stand for the same text). A parameter holding a NUL byte is
  // refused before anything is sent (pool::kNULByte); other errors as the pool's
  // Lease::Failure reports them.
  [[nodiscard]] core::Result<pqxx::result> Exec(std::string_view name, const std::string& sql,
                                                const std::vector<std::string>& params);

  // Makes the work visible. When any statement failed, the server keeps nothing:
  // the transaction is rolled back and the error is "commit tx: " and
  // pool::kRolledBack. Afterwards the transaction is over.
  [[nodiscard]] core::Status Commit();
  [[nodiscard]] core::Status Rollback();

 private:
  struct State;
  explicit Tx(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvane::storage
