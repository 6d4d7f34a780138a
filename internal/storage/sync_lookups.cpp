// Look-ups that only the sync program's build carries: the current fibre areas at
// a point and one TWF monthly access price. No program calls them yet.

#include <exception>

#include "internal/storage/area_attributes.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/scan.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

// The point is a one-row subquery so that every execution reuses one stored plan
// (see availability_queries.cpp).
constexpr const char* kLookupFiberAreasSQL =
    "SELECT id::text, provider, provider_area_id, area_type, COALESCE(name, ''), properties::text"
    " FROM fiber_areas"
    " WHERE is_current = true AND (valid_until IS NULL OR valid_until > now())"
    " AND ST_Contains(geometry, (SELECT ST_SetSRID(ST_MakePoint($1, $2), 4326)))"
    " ORDER BY provider, area_type, id";

// Should the price list hold two prices for one combination, the higher one is
// taken, as LookupTWFAccessMRCs does.
constexpr const char* kLookupTWFAccessMRCSQL =
    "SELECT amount::float8 FROM v_active_prices"
    " WHERE product_code = 'twf' AND fee_category = 'recurring'"
    " AND price_category = $1 AND offering = $2 AND contract_months = $3 AND connection_type = $4"
    " ORDER BY amount DESC LIMIT 1";

}  // namespace

core::Result<std::vector<FiberAreaMatch>> Storage::LookupFiberAreas(const core::Context& ctx, double lat, double lon) {
  auto rows = detail::Exec(DB(), ctx, "storage_lookup_fiber_areas", kLookupFiberAreasSQL,
                           {detail::Float8Text(lon), detail::Float8Text(lat)}, detail::Plan::SmallResult);
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "fiber area lookup failed"));
  }
  std::vector<FiberAreaMatch> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    try {
      FiberAreaMatch m;
      m.ID = row[0].as<std::string>();
      m.Provider = row[1].as<std::string>();
      m.ProviderAreaID = row[2].as<std::string>();
      m.AreaType = row[3].as<std::string>();
      m.Name = row[4].as<std::string>();
      if (!row[5].is_null()) {
        m.Properties = ParseJSONObject(std::string_view(row[5].c_str(), row[5].size())).value_or(JSONObject());
      }
      m.Status = determineConnectivityStatus(m.Provider, m.Properties);
      out.push_back(std::move(m));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan fiber area row"));
    }
  }
  return out;
}

core::Result<double> Storage::LookupTWFAccessMRC(const core::Context& ctx, std::string_view price_category,
                                                 std::string_view offering, std::int64_t contract_months,
                                                 std::string_view connection_type) {
  auto rows = detail::Exec(DB(), ctx, "storage_lookup_twf_access_mrc", kLookupTWFAccessMRCSQL,
                           {std::string(price_category), std::string(offering), std::to_string(contract_months),
                            std::string(connection_type)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "lookup TWF MRC"));
  }
  if (rows->empty()) {
    return 0.0;
  }
  try {
    return Float((*rows)[0][0]);
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(core::Error(e.what()), "lookup TWF MRC"));
  }
}

}  // namespace korvane::storage
