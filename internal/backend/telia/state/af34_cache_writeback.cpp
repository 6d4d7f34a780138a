// Writing the capacity of a priced Ability answer into the AF34 cache.
//
// The quote names its address by point id when it has one, else by street, number
// and city only. The answer's capacity goes to the row of that point id; failing
// that, to the one row of the address when there is exactly one (with two
// entrances cached it cannot tell which is meant and writes nothing); failing
// that, a new row under the point id. Each step is one atomic statement.

#include <string>

#include <pqxx/nontransaction>

#include "internal/backend/telia/state/af34_cache_columns.hpp"
#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/backend/telia/state/twf_writeback.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::telia {
namespace {

using detail::Param;

// The update of both update statements. Parameters: $1 connection point, $2
// free single, $3 free pair, $4 colour, $5 delivery days, $6 walkway, $7 time.
// Delivery days of 0 and an empty walkway leave the stored values; the rest is
// written as given, 0 and the empty text included.
constexpr std::string_view kWritebackSet = R"(
UPDATE telia_af34_cache SET
  twf_connection_point = $1, twf_free_single = $2::bigint, twf_free_pair = $3::bigint,
  twf_capacity_color = $4::bigint,
  twf_delivery_normal = CASE WHEN $5::bigint > 0 THEN $5::bigint ELSE twf_delivery_normal END,
  twf_walkway = CASE WHEN $6::text <> '' THEN $6::text ELSE twf_walkway END,
  source = 'ability', twf_refreshed_at = $7::timestamptz, updated_at = $7::timestamptz)";

// $8 point id.
const std::string kByPointIDSQL = std::string(kWritebackSet) + "\nWHERE point_id = $8";

// $8 street, $9 number, $10 city. Any entrance and any source; the row is written
// only when the address has exactly one, decided inside the statement.
const std::string kByAddressSQL = R"(
WITH matched AS (
  SELECT id FROM telia_af34_cache
  WHERE upper(street) = upper($8::text) AND street_number = $9 AND upper(city) = upper($10::text)
  LIMIT 2
))" + std::string(kWritebackSet) + "\nWHERE id = (SELECT min(id) FROM matched HAVING count(*) = 1)";

// $8 street, $9 number, $10 city, $11 point id. A row that appeared meanwhile
// takes the capacity only.
constexpr std::string_view kInsertSQL = R"(
INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id,
  twf_connection_point, twf_free_single, twf_free_pair, twf_capacity_color, twf_delivery_normal, twf_walkway,
  source, twf_refreshed_at, updated_at)
VALUES ($8, $9, '', $10, '', $11, $1, $2::bigint, $3::bigint, $4::bigint, NULLIF($5::bigint, 0),
  NULLIF($6::text, ''), 'ability', $7::timestamptz, $7::timestamptz)
ON CONFLICT (point_id) DO UPDATE SET
  twf_connection_point = EXCLUDED.twf_connection_point,
  twf_free_single = EXCLUDED.twf_free_single,
  twf_free_pair = EXCLUDED.twf_free_pair,
  twf_capacity_color = EXCLUDED.twf_capacity_color,
  source = EXCLUDED.source,
  twf_refreshed_at = EXCLUDED.twf_refreshed_at,
  updated_at = EXCLUDED.updated_at)";

}  // namespace

core::Result<bool> AF34CacheStore::upsertTWFFromAbility(const core::Context& ctx, const TWFWriteback& wb) {
  std::vector<Param> params = {
      wb.ConnectionPoint,
      std::to_string(wb.FreeSingle),
      std::to_string(wb.FreePair),
      std::to_string(wb.CapacityColor),
      std::to_string(wb.DeliveryDays),
      wb.Walkway,
      core::FormatRFC3339Nano(wb.When),
  };
  auto with = [&](std::initializer_list<std::string> more) {
    std::vector<Param> all = params;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::vector<Param> by_point_id = with({wb.PointID});
  const std::vector<Param> by_address = with({wb.Street, wb.Number, wb.City});
  const std::vector<Param> insert = with({wb.Street, wb.Number, wb.City, wb.PointID});
  for (const auto* p : {&by_point_id, &by_address, &insert}) {
    if (auto st = detail::CheckParams(*p); !st) {
      return core::Fail(std::move(st.error()));
    }
  }

  auto lease = db_.Acquire(ctx);
  if (!lease) {
    return core::Fail(std::move(lease.error()));
  }
  try {
    pqxx::nontransaction tx(lease->Connection());
    if (!wb.PointID.empty() &&
        detail::runPrepared(tx, "telia_af34_writeback_point_id", kByPointIDSQL, by_point_id).affected_rows() > 0) {
      return true;
    }
    if (!wb.Street.empty() && !wb.City.empty() &&
        detail::runPrepared(tx, "telia_af34_writeback_address", kByAddressSQL, by_address).affected_rows() > 0) {
      return true;
    }
    if (wb.PointID.empty()) {
      return false;
    }
    detail::runPrepared(tx, "telia_af34_writeback_insert", kInsertSQL, insert);
    return true;
  } catch (const std::exception& e) {
    return core::Fail(lease->Failure(e));
  }
}

core::Result<bool> AF34CacheStore::UpsertTWFFromAbility(const core::Context& ctx, const TWFWriteback& wb) {
  auto applied = upsertTWFFromAbility(ctx, wb);
  if (!applied) {
    return applied;
  }
  if (*applied) {
    // The address has data now; its "not found" rows would only mislead. The
    // write-back itself stands whether or not they go.
    if (auto cleared = ClearNegativeCacheForAddress(ctx, wb.City, wb.Street, wb.Number, ""); !cleared) {
      logging::WithField("point_id", wb.PointID)
          .WithField("street", wb.Street)
          .WithField("number", wb.Number)
          .WithField("city", wb.City)
          .WithError(cleared.error())
          .Warn("UpsertTWFFromAbility: clearing negative-cache rows failed (non-fatal)");
    }
  }
  return applied;
}

}  // namespace korvane::telia
