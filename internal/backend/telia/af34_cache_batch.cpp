// The batch form of the AF34 cache's full upsert.
//
// Row by row, a CSV import of 100,000 rows costs 100,000 round trips. The batch is
// written set-based instead: the rows travel as one array per column and one
// statement per chunk inserts them through unnest, in one transaction. A point id
// given twice in a batch (CSV files hold such rows) would make that statement
// touch a row twice, which PostgreSQL refuses; row by row the later row would win,
// so only the last row of each point id is sent.
//
// When the set-based write fails, nothing of it stays, and the batch is written
// again row by row in a new transaction: that finds the failing row, so the caller
// learns which row failed and how many came before it, exactly as if the batch had
// been written row by row. A failure that does not come back row by row (a
// connection lost on the way) ends in a complete row-by-row write.

#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <pqxx/transaction>

#include "internal/backend/telia/af34_cache_columns.hpp"
#include "internal/backend/telia/af34_cache_store.hpp"

namespace korvane::telia {
namespace {

using detail::Param;

constexpr std::string_view kUpsertBatchSQL = R"(
INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id,
  twf_connection_point, twf_o_node, twf_o_node_fqn, twf_delivery_normal, twf_delivery_fast,
  twf_fixed_price, twf_class, twf_capacity_color, twf_offers, twf_walkway,
  twc_max_bandwidth, twc_delivery_time, eth_se_max_bandwidth, eth_se_max_sla, eth_se_delivery_time,
  copper_coverage_area, copper_line_length, copper_cabinet, copper_period, ipse_max_bandwidth,
  coord_x, coord_y, raw_response, twf_o_node_site_id, twf_distance, twf_free_single, twf_free_pair,
  fiber_area, fiber_area_phase, fiber_area_products, fiber_area_orderable,
  eth_nordic_max_bw, eth_nordic_max_sla, eth_nordic_del_time,
  cap_basic_max_sla, cap_basic_municipality, cap_basic_county, source, updated_at, twf_refreshed_at)
SELECT c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15, c16, c17, c18, c19, c20, c21, c22,
  c23, c24, c25, c26, c27, c28, c29::jsonb, c30, c31, c32, c33, c34, c35, c36::text[], c37, c38, c39,
  c40, c41, c42, c43, c44, c45, c46
FROM unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[], $6::text[], $7::text[], $8::text[],
  $9::text[], $10::bigint[], $11::bigint[], $12::boolean[], $13::text[], $14::bigint[], $15::text[],
  $16::text[], $17::bigint[], $18::bigint[], $19::bigint[], $20::text[], $21::bigint[], $22::text[],
  $23::text[], $24::text[], $25::text[], $26::bigint[], $27::bigint[], $28::bigint[], $29::text[],
  $30::text[], $31::bigint[], $32::bigint[], $33::bigint[], $34::text[], $35::text[], $36::text[],
  $37::boolean[], $38::bigint[], $39::text[], $40::bigint[], $41::text[], $42::text[], $43::text[],
  $44::text[], $45::timestamptz[], $46::timestamptz[])
  AS u(c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15, c16, c17, c18, c19, c20, c21, c22,
  c23, c24, c25, c26, c27, c28, c29, c30, c31, c32, c33, c34, c35, c36, c37, c38, c39, c40, c41, c42,
  c43, c44, c45, c46)
ON CONFLICT (point_id) DO UPDATE SET )";

const std::string& upsertBatchSQL() {
  static const std::string sql = std::string(kUpsertBatchSQL) + std::string(detail::kAF34FullUpsertSet);
  return sql;
}

// Rows per statement: large enough that the round trips vanish, small enough that
// the arrays of one statement stay a few megabytes.
constexpr std::size_t kChunkRows = 5000;

// Appends one value to the array literal of a column.
void appendElement(std::string& literal, const Param& value) {
  literal.push_back(literal.size() == 1 ? ' ' : ',');
  if (!value) {
    literal += "NULL";
    return;
  }
  literal.push_back('"');
  for (char c : *value) {
    if (c == '"' || c == '\\') {
      literal.push_back('\\');
    }
    literal.push_back(c);
  }
  literal.push_back('"');
}

// The 46 array literals of rows[positions[from..to)].
std::vector<Param> columnArrays(const std::vector<std::vector<Param>>& rows, const std::vector<std::size_t>& positions,
                                std::size_t from, std::size_t to) {
  std::vector<Param> arrays(detail::kAF34WriteColumnCount, Param(std::string("{")));
  for (std::size_t k = from; k < to; ++k) {
    const auto& row = rows[positions[k]];
    for (std::size_t c = 0; c < row.size(); ++c) {
      appendElement(*arrays[c], row[c]);
    }
  }
  for (auto& a : arrays) {
    a->push_back('}');
  }
  return arrays;
}

// The positions of the rows to send: every row whose point id does not come again
// later in the batch, in batch order.
std::vector<std::size_t> lastOfEachPointID(const std::vector<AF34CacheRow>& rows) {
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    last[rows[i].PointID] = i;
  }
  std::vector<std::size_t> positions;
  positions.reserve(last.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (last[rows[i].PointID] == i) {
      positions.push_back(i);
    }
  }
  return positions;
}

core::Error rowFailure(core::Error cause, const AF34CacheRow& row) {
  return core::Wrap(std::move(cause), fmt::format("upsert point_id={}", row.PointID));
}

using Outcome = UpsertBatchResult;

Outcome failed(std::int64_t count, core::Error err) { return Outcome{count, core::Fail(std::move(err))}; }

// One transaction, one statement per chunk. nullopt when a statement failed (the
// transaction is rolled back); an outcome when the batch is done or could not begin.
std::optional<Outcome> upsertSetBased(pool::Pool& db, const core::Context& ctx, const std::vector<AF34CacheRow>& rows,
                                      const std::vector<std::vector<Param>>& params) {
  auto lease = db.Acquire(ctx);
  if (!lease) {
    return failed(0, core::Wrap(std::move(lease.error()), "begin tx"));
  }
  std::optional<pqxx::work> tx;  // after the lease: rolled back before it ends
  try {
    tx.emplace(lease->Connection());
  } catch (const std::exception& e) {
    return failed(0, core::Wrap(lease->Failure(e), "begin tx"));
  }
  const std::vector<std::size_t> positions = lastOfEachPointID(rows);
  for (std::size_t from = 0; from < positions.size(); from += kChunkRows) {
    const std::size_t to = std::min(positions.size(), from + kChunkRows);
    try {
      detail::runPrepared(*tx, "telia_af34_upsert_batch", upsertBatchSQL(), columnArrays(params, positions, from, to));
    } catch (const std::exception& e) {
      // Marks a broken connection so that it is not reused; the row-by-row pass
      // reports what matters.
      (void)lease->Failure(e);
      return std::nullopt;
    }
  }
  const auto n = static_cast<std::int64_t>(rows.size());
  try {
    tx->commit();
  } catch (const std::exception& e) {
    return failed(n, core::Wrap(lease->Failure(e), "commit"));
  }
  return Outcome{n, {}};
}

Outcome upsertRowByRow(pool::Pool& db, const core::Context& ctx, const std::vector<AF34CacheRow>& rows,
                       const std::vector<std::vector<Param>>& params) {
  auto lease = db.Acquire(ctx);
  if (!lease) {
    return failed(0, core::Wrap(std::move(lease.error()), "begin tx"));
  }
  std::optional<pqxx::work> tx;
  try {
    tx.emplace(lease->Connection());
  } catch (const std::exception& e) {
    return failed(0, core::Wrap(lease->Failure(e), "begin tx"));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    try {
      detail::runPrepared(*tx, "telia_af34_upsert", detail::FullUpsertSQL(), params[i]);
    } catch (const std::exception& e) {
      return failed(static_cast<std::int64_t>(i), rowFailure(lease->Failure(e), rows[i]));
    }
  }
  const auto n = static_cast<std::int64_t>(rows.size());
  try {
    tx->commit();
  } catch (const std::exception& e) {
    return failed(n, core::Wrap(lease->Failure(e), "commit"));
  }
  return Outcome{n, {}};
}

}  // namespace

UpsertBatchResult AF34CacheStore::UpsertBatch(const core::Context& ctx,
                                                       const std::vector<AF34CacheRow>& rows) {
  // Each row's values with its own time, as row by row.
  std::vector<std::vector<Param>> params;
  params.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    params.push_back(detail::fullUpsertParams(rows[i], detail::NowText()));
    // Row by row, the rows before would have been written and then rolled back.
    if (auto st = detail::CheckParams(params.back()); !st) {
      return failed(static_cast<std::int64_t>(i), rowFailure(std::move(st.error()), rows[i]));
    }
  }
  std::optional<Outcome> out = upsertSetBased(db_, ctx, rows, params);
  if (!out) {
    out = upsertRowByRow(db_, ctx, rows, params);
  }
  return std::move(*out);
}

}  // namespace korvane::telia
