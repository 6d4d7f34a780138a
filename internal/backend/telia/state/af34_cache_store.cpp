// Single-row writes and the lookups of the AF34 cache.
//
// Every statement is one round trip outside any transaction, prepared on each
// connection the first time it runs there: the address lookup runs on every
// address availability request.

#include "internal/backend/telia/state/af34_cache_store.hpp"

#include <array>
#include <string>

#include <pqxx/nontransaction>

#include "internal/backend/telia/state/af34_cache_columns.hpp"
#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

using detail::Param;

// The eight columns listed line up with $1 to $8, so InsertIdentityIfAbsent must pass its values
// in this order. A stored point id makes the statement affect zero rows without an error, and that
// count is how the method learns that nothing was inserted.
constexpr std::string_view kInsertIdentitySQL = R"(
INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, source, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
ON CONFLICT (point_id) DO NOTHING)";

// An AF34 answer knows the address, copper, coordinates and the FMO area; each
// group is replaced only when the answer carries its key column, so an answer
// without copper or FMO data never erases what the portal or an earlier answer
// stored. raw_response keeps its other members (the portal's reply); one that is
// not an object (written outside this store) is replaced by one, or the row could
// never take an AF34 answer again.
constexpr std::string_view kMergeUpsertSQL = R"(
INSERT INTO telia_af34_cache AS t (street, street_number, entrance, city, postal_code, point_id,
  copper_coverage_area, copper_line_length, copper_cabinet, copper_period, coord_x, coord_y,
  fiber_area, fiber_area_phase, fiber_area_products, raw_response, source, updated_at)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15,
  jsonb_build_object('af34_soap', $16::jsonb), $17, $18)
ON CONFLICT (point_id) DO UPDATE SET
  street = EXCLUDED.street,
  street_number = EXCLUDED.street_number,
  entrance = EXCLUDED.entrance,
  city = EXCLUDED.city,
  postal_code = CASE WHEN EXCLUDED.postal_code <> '' THEN EXCLUDED.postal_code ELSE t.postal_code END,
  copper_coverage_area = COALESCE(EXCLUDED.copper_coverage_area, t.copper_coverage_area),
  copper_line_length = CASE WHEN EXCLUDED.copper_coverage_area IS NOT NULL
    THEN EXCLUDED.copper_line_length ELSE t.copper_line_length END,
  copper_cabinet = CASE WHEN EXCLUDED.copper_coverage_area IS NOT NULL
    THEN EXCLUDED.copper_cabinet ELSE t.copper_cabinet END,
  copper_period = CASE WHEN EXCLUDED.copper_coverage_area IS NOT NULL
    THEN EXCLUDED.copper_period ELSE t.copper_period END,
  coord_x = COALESCE(EXCLUDED.coord_x, t.coord_x),
  coord_y = COALESCE(EXCLUDED.coord_y, t.coord_y),
  fiber_area = COALESCE(EXCLUDED.fiber_area, t.fiber_area),
  fiber_area_phase = CASE WHEN EXCLUDED.fiber_area IS NOT NULL
    THEN EXCLUDED.fiber_area_phase ELSE t.fiber_area_phase END,
  fiber_area_products = CASE WHEN EXCLUDED.fiber_area IS NOT NULL
    THEN EXCLUDED.fiber_area_products ELSE t.fiber_area_products END,
  fiber_area_orderable = CASE WHEN EXCLUDED.fiber_area IS NOT NULL THEN NULL ELSE t.fiber_area_orderable END,
  raw_response = (CASE WHEN jsonb_typeof(t.raw_response) = 'object' THEN t.raw_response ELSE '{}'::jsonb END)
    || EXCLUDED.raw_response,
  source = EXCLUDED.source,
  updated_at = EXCLUDED.updated_at)";

// The select list comes from the shared column list because scanAF34CacheRow reads columns by
// position, so a list typed here by hand could shift every value after a mistake. The three
// timestamps arrive as epoch seconds.
const std::string kLookupByPointIDSQL =
    std::string("SELECT ") + std::string(detail::kAF34ReadColumns) + " FROM telia_af34_cache WHERE point_id = $1";

// The address condition is written with the expressions of the index
// telia_af34_cache_address, which is what lets the planner use it.
const std::string kLookupByAddressSQL = std::string("SELECT ") + std::string(detail::kAF34ReadColumns) + R"(
FROM telia_af34_cache
WHERE upper(street) = upper($1) AND street_number = $2 AND entrance = $3 AND upper(city) = upper($4)
ORDER BY source IN ('af34-not-found', 'bff-not-found'), updated_at DESC, id DESC
LIMIT 1)";

// The address condition repeats that of kLookupByAddressSQL, with the same parameters, so both
// statements address the same rows. The two source names also appear in that lookup's ORDER BY; a
// new kind of negative row has to be added in both places.
constexpr std::string_view kClearNegativeSQL = R"(
DELETE FROM telia_af34_cache
WHERE upper(street) = upper($1) AND street_number = $2 AND entrance = $3 AND upper(city) = upper($4)
  AND source IN ('af34-not-found', 'bff-not-found'))";

constexpr std::string_view kCountSQL = "SELECT count(*) FROM telia_af34_cache";

// Runs one prepared statement on a connection of the pool, outside a transaction.
core::Result<std::optional<AF34CacheRow>> firstRow(core::Result<pqxx::result> rows) {
  // The statement has already run by now; rows holds its result or its error. A failed query stays
  // an error and must not look like a missing row.
  if (!rows) {
    return core::Fail(std::move(rows.error()));
  }
  // No match is a success holding nullopt. The test must come before the access to row 0, which an
  // empty result does not have.
  if (rows->empty()) {
    return std::optional<AF34CacheRow>();
  }
  // One row is enough: point_id is the conflict key of the upserts and so unique, and the address
  // lookup has LIMIT 1. A row that cannot be read is reported as an error, not as absent.
  auto row = detail::scanAF34CacheRow((*rows)[0]);
  if (!row) {
    return core::Fail(std::move(row.error()));
  }
  return std::optional<AF34CacheRow>(std::move(*row));
}

// Reorders as well as trims: callers pass the city first, but the SQL wants street, number,
// entrance, city as $1 to $4. City "Lund", street " Storgatan ", number "5" and entrance "" become
// {"Storgatan", "5", "", "Lund"}. Case is left alone because the SQL applies upper() to both
// sides.
std::vector<Param> addressParams(std::string_view city, std::string_view street, std::string_view number,
                                 std::string_view entrance) {
  return {std::string(core::TrimSpace(street)), std::string(core::TrimSpace(number)),
          std::string(core::TrimSpace(entrance)), std::string(core::TrimSpace(city))};
}

}  // namespace

core::Status AF34CacheStore::Upsert(const core::Context& ctx, const AF34CacheRow& row) {
  // The SQL and its values come from two helpers that follow the same column order, so they have
  // to change together. The statement name identifies the prepared text on a connection, which is
  // why each statement in this store has a name of its own.
  auto done = detail::execPrepared(db_, ctx, "telia_af34_upsert", detail::FullUpsertSQL(),
                                   detail::fullUpsertParams(row, detail::NowText()));
  if (!done) {
    return core::Fail(std::move(done.error()));
  }
  return {};
}

core::Result<bool> AF34CacheStore::InsertIdentityIfAbsent(const core::Context& ctx, const AF34CacheRow& row) {
  // The view borrows from row or from the constant and is copied into the parameters below.
  const std::string_view source = row.Source.empty() ? kSourceCSV : std::string_view(row.Source);
  // Only the address, postal code, point id and source of row are used; product data it may carry
  // is not written.
  auto done = detail::execPrepared(db_, ctx, "telia_af34_insert_identity", kInsertIdentitySQL,
                                   {row.Street, row.StreetNumber, row.Entrance, row.City, row.PostalCode, row.PointID,
                                    std::string(source), detail::NowText()});
  if (!done) {
    return core::Fail(std::move(done.error()));
  }
  // The statement offers a single row, so the count is 1 after an insert and 0 when the point id
  // was already there.
  return done->affected_rows() == 1;
}

// The merge decides by NULL, so what the answer lacks has to arrive as NULL; only the postal code
// is tested against the empty text. With a coverage area present, all four copper columns are
// replaced, even a cabinet that is now NULL; without it all four stay. The fibre columns follow
// fiber_area in the same way, and a new area also resets fiber_area_orderable, while each
// coordinate is decided on its own.
core::Status AF34CacheStore::UpsertAF34SearchRow(const core::Context& ctx, const AF34CacheRow& row) {
  // The order is that of $1 to $18. RawResponse is cast to jsonb, and empty text is not valid
  // JSON, so an empty one is sent as the JSON value null.
  std::vector<Param> params = {
      detail::plainStr(row.Street),
      detail::plainStr(row.StreetNumber),
      detail::plainStr(row.Entrance),
      detail::plainStr(row.City),
      detail::plainStr(row.PostalCode),
      detail::plainStr(row.PointID),
      detail::nullStr(row.CopperCoverageArea),
      detail::nullStr(row.CopperLineLength),
      detail::nullStr(row.CopperCabinet),
      detail::nullStr(row.CopperPeriod),
      detail::nullInt(row.CoordX),
      detail::nullInt(row.CoordY),
      detail::nullStr(row.FiberArea),
      detail::nullStr(row.FiberAreaPhase),
      detail::textArray(row.FiberAreaProducts),
      row.RawResponse.empty() ? std::string("null") : row.RawResponse,
      detail::plainStr(row.Source),
      detail::NowText(),
  };
  // On a conflict the jsonb operator || replaces a repeated top-level key and leaves the others:
  // stored {"a":1,"af34_soap":X} with a new answer Y gives {"a":1,"af34_soap":Y}. A stored SQL
  // NULL also falls to the '{}' branch; otherwise the concatenation would yield NULL and lose the
  // answer.
  auto done = detail::execPrepared(db_, ctx, "telia_af34_merge_upsert", kMergeUpsertSQL, params);
  if (!done) {
    return core::Fail(std::move(done.error()));
  }
  return {};
}

core::Result<std::optional<AF34CacheRow>> AF34CacheStore::LookupByPointID(const core::Context& ctx,
                                                                          std::string_view point_id) {
  // The point id is bound as given, without the trimming that the address lookups do.
  return firstRow(
      detail::execPrepared(db_, ctx, "telia_af34_lookup_point_id", kLookupByPointIDSQL, {std::string(point_id)}));
}

// The ORDER BY starts with a boolean, and false sorts before true. A positive row updated last
// year therefore comes before an 'af34-not-found' row updated today; the update time only decides
// between rows of the same kind.
core::Result<std::optional<AF34CacheRow>> AF34CacheStore::LookupByAddress(const core::Context& ctx,
                                                                          std::string_view city,
                                                                          std::string_view street,
                                                                          std::string_view number,
                                                                          std::string_view entrance) {
  return firstRow(detail::execPrepared(db_, ctx, "telia_af34_lookup_address", kLookupByAddressSQL,
                                       addressParams(city, street, number, entrance)));
}

core::Result<std::int64_t> AF34CacheStore::ClearNegativeCacheForAddress(const core::Context& ctx, std::string_view city,
                                                                        std::string_view street,
                                                                        std::string_view number,
                                                                        std::string_view entrance) {
  // Using addressParams here keeps the trimming equal to the lookup's. An empty entrance clears
  // only rows stored without one, which is what UpsertTWFFromAbility relies on when it passes "".
  auto done = detail::execPrepared(db_, ctx, "telia_af34_clear_negative", kClearNegativeSQL,
                                   addressParams(city, street, number, entrance));
  if (!done) {
    return core::Fail(std::move(done.error()));
  }
  return static_cast<std::int64_t>(done->affected_rows());
}

core::Result<std::int64_t> AF34CacheStore::Count(const core::Context& ctx) {
  auto rows = detail::execPrepared(db_, ctx, "telia_af34_count", kCountSQL, {});
  if (!rows) {
    return core::Fail(std::move(rows.error()));
  }
  // count(*) without GROUP BY returns exactly one row, so no test for an empty result is needed.
  // The conversion to an integer can throw, and the catch turns that into an error result, as
  // callers expect.
  try {
    return (*rows)[0][0].as<std::int64_t>();
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
}

}  // namespace korvane::telia
