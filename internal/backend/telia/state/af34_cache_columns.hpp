#pragma once
// Module-internal: the row scanner, the value conventions of the full upsert, and
// the one-statement runner the cache and queue stores share. The column lists are
// in af34_cache_table.hpp.
//
// Value conventions on write (the full upsert; the other writers state their own):
//   - the six address columns and source: always text, the empty text included;
//   - every other text column: empty is NULL;
//   - integer columns and the coordinates: 0 is NULL;
//   - twf_fixed_price only with an O-node, fiber_area_orderable only with a fibre
//     area, else NULL;
//   - the free-fibre counts: the value, 0 included, when the row has a connection
//     point and the count is known, else NULL;
//   - fiber_area_products: absent is NULL, an empty list an empty array;
//   - raw_response: empty is NULL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// libpqxx 6: row.hxx compiles only after strconv.hxx.
#include <pqxx/result>
#include <pqxx/row>
#include <pqxx/strconv>
#include <pqxx/transaction_base>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/backend/telia/state/af34_cache_table.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::telia::detail {

// Reads a row selected with kAF34ReadColumns (af34_cache_table.hpp). A NULL in a
// column read as plain text (address, point_id, source) or an unreadable value is
// an error.
[[nodiscard]] core::Result<AF34CacheRow> scanAF34CacheRow(const pqxx::row& row);

using Param = std::optional<std::string>;

// The 46 values of the full upsert for `row`, written at `now` (RFC 3339 text),
// in kAF34WriteColumns order.
std::vector<Param> fullUpsertParams(const AF34CacheRow& row, const std::string& now);

// The full upsert of one row: the 46 values of fullUpsertParams as $1 to $46.
const std::string& FullUpsertSQL();

// Runs the statement `sql`, prepared under `name` on the transaction's connection
// the first time it runs there (a name must always stand for the same text).
// Values must have been checked for NUL bytes. Throws as libpqxx does.
pqxx::result runPrepared(pqxx::transaction_base& tx, const std::string& name, std::string_view sql,
                         const std::vector<Param>& params);

// Checks the values (CheckParams), borrows a connection of `db` and runs the
// statement there with runPrepared, outside any transaction. Errors are the
// lease's (Lease::Failure).
[[nodiscard]] core::Result<pqxx::result> execPrepared(pool::Pool& db, const core::Context& ctx, const std::string& name,
                                                      std::string_view sql, const std::vector<Param>& params);

// Fails with pool::kNULByte, "parameter $<n> holds a NUL byte", when a value
// holds a NUL byte, which libpq would cut the value at.
[[nodiscard]] core::Status CheckParams(const std::vector<Param>& params);

// The current time as the statements take it.
std::string NowText();

// Value conventions, one per kind of column.
Param nullStr(std::string_view v);
Param nullInt(std::int64_t v);
Param plainStr(std::string_view v);
Param textArray(const std::optional<std::vector<std::string>>& list);

// A PostgreSQL array literal of texts, NULL elements unquoted:
// {"a","b \"c\"",NULL}.
std::string TextArrayLiteral(const std::vector<Param>& values);

}  // namespace korvane::telia::detail
