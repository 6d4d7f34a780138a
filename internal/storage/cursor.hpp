#pragma once
// Reading a large result a batch at a time through a server-side cursor.
//
// libpqxx's exec buffers a whole result in memory; a cursor keeps at most one
// batch of rows there, which matters for the network load and the streamed
// exports. Module-internal.

#include <functional>
#include <string_view>

#include <pqxx/row>
#include <pqxx/transaction_base>

#include "internal/core/error.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::storage {

// The contexts the cursor's own failures are wrapped with.
struct CursorContexts {
  std::string_view query;    // declaring the cursor ("query nodes")
  std::string_view iterate;  // fetching a batch ("iterate nodes")
};

// Runs `sql` (fixed text, no parameters) through a cursor inside `tx`, which must
// be a transaction on `lease`'s connection, and calls `on_row` for every row in
// order. Stops at the first error: the cursor's, wrapped with `contexts`, or
// on_row's, returned as it is.
[[nodiscard]] core::Status ForEachRow(pool::Lease& lease, pqxx::transaction_base& tx, std::string_view sql,
                                      CursorContexts contexts,
                                      const std::function<core::Status(const pqxx::row&)>& on_row);

}  // namespace korvane::storage
