// What a Telia Wholesale Fiber answer needs from the database: the price zone at a
// point, its monthly prices by contract length, its one-time fees, and the fibre
// flag of an address from the AF34 cache.
//
// Where more than one row could answer, the statements choose one by a fixed order
// (exact matches first), so the same request always gets the same zone, price and
// address.

#include <exception>

#include "internal/storage/area_attributes.hpp"
#include "internal/storage/like_pattern.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/scan.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

// The smallest area_type wins; among zones of one type the lowest provider area id.
// The point is a one-row subquery so that every execution reuses one stored plan
// (see availability_queries.cpp).
constexpr const char* kLookupTWFZoneSQL =
    "SELECT provider_area_id, name, area_type, properties::text"
    " FROM fiber_areas"
    " WHERE source_type = 'telia_twf' AND is_current = true AND geometry IS NOT NULL"
    " AND ST_Contains(geometry, (SELECT ST_SetSRID(ST_MakePoint($1, $2), 4326)))"
    " ORDER BY area_type, provider_area_id, id"
    " LIMIT 1";

// One price per contract length; should the price list hold two for one length,
// the higher one is taken, so a quote never undercuts a listed price.
constexpr const char* kLookupTWFAccessMRCsSQL =
    "SELECT DISTINCT ON (contract_months) contract_months, amount::float8"
    " FROM v_active_prices"
    " WHERE product_code = 'twf' AND fee_category = 'recurring'"
    " AND price_category = $1 AND offering = $2 AND connection_type = $3"
    " ORDER BY contract_months, amount DESC";

// Connection fees hold for every level, but a fee of the zone's own level is
// preferred over one of another level; then, as above, the higher amount.
constexpr const char* kLookupTWFOTCFeesSQL =
    "SELECT DISTINCT ON (s.section_code, p.contract_months) s.section_code, p.contract_months, p.amount::float8"
    " FROM v_active_prices p"
    " JOIN price_list_sections s ON s.id = p.section_id"
    " WHERE p.product_code = 'twf' AND p.fee_category = 'one_time'"
    " AND s.section_code IN ('otc_inkoppling', 'otc_anslutning')"
    " AND (s.section_code = 'otc_inkoppling' OR p.engangsniv = $1)"
    " ORDER BY s.section_code, p.contract_months, (p.engangsniv IS NOT DISTINCT FROM $1) DESC, p.amount DESC";

// The street is a prefix match, so "Storgatan" also finds "Storgatan Norra": the
// address whose street is exactly the one asked for wins, then positive rows over
// negative ones, the entrance-less address, and the oldest row.
//
// The LIKE is the test. The two range conditions before it only let one stored plan
// serve every street: a LIKE pattern narrows the index only when the planner sees it
// as a constant, which would mean planning the statement anew on every call (it
// takes longer than running it). The prefix P, a one-row subquery like the points
// of the zone look-up, bounds the range [P, P + U+10FFFF) of the street index: every
// street beginning with P lies in it, except one continuing with the noncharacter
// U+10FFFF itself, which no address holds.
constexpr const char* kLookupTWFAvailabilitySQL =
    "SELECT COALESCE(point_id, ''), COALESCE(twf_o_node, ''), COALESCE(twf_o_node_fqn, ''),"
    " COALESCE(twf_fixed_price, false)"
    " FROM telia_af34_cache"
    " WHERE upper(street) ~>=~ (SELECT upper($4::text))"
    " AND upper(street) ~<~ (SELECT upper($4::text) || chr(1114111))"
    " AND upper(street) LIKE ((SELECT upper($1::text)) || '%') ESCAPE '\\'"
    " AND street_number = $2 AND upper(city) = upper($3::text)"
    " ORDER BY upper(street) = upper($4::text) DESC,"
    " source IN ('af34-not-found', 'bff-not-found'),"
    " entrance, id"
    " LIMIT 1";

}  // namespace

core::Result<std::optional<TWFZone>> Storage::LookupTWFZone(const core::Context& ctx, double lat, double lon) {
  auto rows = detail::Exec(DB(), ctx, "storage_lookup_twf_zone", kLookupTWFZoneSQL,
                           {detail::Float8Text(lon), detail::Float8Text(lat)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "lookup TWF zone"));
  }
  if (rows->empty()) {
    return std::optional<TWFZone>{};
  }
  const auto row = (*rows)[0];
  TWFZone zone;
  try {
    zone.ProviderAreaID = row[0].as<std::string>();
    zone.Name = row[1].as<std::string>();
    zone.AreaType = row[2].as<std::string>();
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(core::Error(e.what()), "lookup TWF zone"));
  }
  auto properties = row[3].is_null() ? std::nullopt : ParseJSONObject(std::string_view(row[3].c_str(), row[3].size()));
  if (!properties) {
    const char* why = row[3].is_null() ? "properties are NULL" : "properties are not a JSON object";
    return core::Fail(core::Wrap(core::Error(why), "parse zone properties"));
  }
  const TWFZoneAttributes attrs = ReadTWFZoneAttributes(*properties);
  zone.PriceCategory = attrs.PriceCategory;
  zone.Engangsniva = attrs.Engangsniva;
  zone.Manadsniva = attrs.Manadsniva;
  zone.AccessPointStation = attrs.AccessPointStation;
  zone.Properties = std::move(*properties);
  return zone;
}

core::Result<TWFPriceByMonths> Storage::LookupTWFAccessMRCs(const core::Context& ctx, std::string_view price_category,
                                                            std::string_view offering,
                                                            std::string_view connection_type) {
  auto rows = detail::Exec(DB(), ctx, "storage_lookup_twf_access_mrcs", kLookupTWFAccessMRCsSQL,
                           {std::string(price_category), std::string(offering), std::string(connection_type)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "lookup TWF MRCs"));
  }
  TWFPriceByMonths prices;
  for (const auto& row : *rows) {
    try {
      prices[row[0].as<std::int64_t>()] = Float(row[1]);
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan TWF MRC"));
    }
  }
  return prices;
}

core::Result<TWFOTCFees> Storage::LookupTWFOTCFees(const core::Context& ctx, std::string_view engangsniva) {
  auto rows = detail::Exec(DB(), ctx, "storage_lookup_twf_otc_fees", kLookupTWFOTCFeesSQL, {std::string(engangsniva)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "lookup TWF OTC fees"));
  }
  TWFOTCFees fees;
  for (const auto& row : *rows) {
    try {
      const auto section = row[0].as<std::string>();
      const auto months = row[1].as<std::int64_t>();
      const auto amount = Float(row[2]);
      if (section == "otc_anslutning") {
        fees.Anslutning[months] = amount;
      } else if (section == "otc_inkoppling") {
        fees.Inkoppling[months] = amount;
      }
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan TWF OTC fee"));
    }
  }
  return fees;
}

core::Result<std::optional<TWFAvailability>> Storage::LookupTWFAvailability(const core::Context& ctx,
                                                                            std::string_view street,
                                                                            std::string_view number,
                                                                            std::string_view city) {
  auto rows = detail::Exec(DB(), ctx, "storage_lookup_twf_availability", kLookupTWFAvailabilitySQL,
                           {EscapeLikePattern(street), std::string(number), std::string(city), std::string(street)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "lookup TWF availability"));
  }
  if (rows->empty()) {
    return std::optional<TWFAvailability>{};
  }
  try {
    const auto row = (*rows)[0];
    TWFAvailability a;
    a.PointID = row[0].as<std::string>();
    a.ONode = row[1].as<std::string>();
    a.ONodeFQN = row[2].as<std::string>();
    a.FixedPrice = row[3].as<bool>();
    a.FiberAvailable = !a.ONode.empty();
    return a;
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(core::Error(e.what()), "lookup TWF availability"));
  }
}

}  // namespace korvane::storage
