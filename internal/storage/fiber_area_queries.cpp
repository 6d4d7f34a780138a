// Fibre areas for the HTTP API: the areas at or near a point, a counted page of
// current areas, and the newest synchronisation time of a provider's areas. The
// statements come from fiber_area_sql.cpp; their texts vary with the filters given,
// so they are not prepared.

#include <exception>

#include "internal/core/json_compact.hpp"
#include "internal/storage/area_attributes.hpp"
#include "internal/storage/fiber_area_sql.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/scan.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

// The view points into the result's own memory, so it may be used only while the rows it came from
// are alive.
std::string_view fieldText(const pqxx::field& f) { return {f.c_str(), f.size()}; }

// GeoJSON text as compact JSON; absent when NULL, empty or not JSON.
std::optional<std::string> geometryOf(const pqxx::field& f) {
  // ST_AsGeoJSON gives NULL for a NULL geometry, which the list and a point query with neither
  // point nor radius can return, since neither filters on geometry.
  if (f.is_null() || f.size() == 0) {
    return std::nullopt;
  }
  return core::CompactJSON(fieldText(f));
}

// Text that does not parse as an object gives an empty object instead of an error, so one odd
// properties value does not fail the whole query.
JSONObject propertiesOf(const pqxx::field& f) { return ParseJSONObject(fieldText(f)).value_or(JSONObject()); }

}  // namespace

// Reads the columns by position, so the indexes below must follow the select list of
// FiberAreaPointQuery. All rows are collected before returning, and an error on any row discards
// those already read.
core::Result<std::vector<FiberAreaResult>> Storage::QueryFiberAreas(const core::Context& ctx,
                                                                    const FiberAreaQuery& query) {
  const detail::Statement st = detail::FiberAreaPointQuery(query);
  auto rows = detail::Exec(DB(), ctx, "", st.sql, st.params.Values());
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "query fiber areas failed"));
  }
  std::vector<FiberAreaResult> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    // as<std::string>() throws on NULL, so a NULL in one of the uncoalesced text columns ends up
    // in the catch below.
    try {
      FiberAreaResult a;
      a.ID = row[0].as<std::string>();
      a.Source = row[1].as<std::string>();
      a.AreaType = row[2].as<std::string>();
      a.ProviderAreaID = row[3].as<std::string>();
      a.Name = row[4].as<std::string>();
      a.Properties = propertiesOf(row[5]);
      // The distance is NULL unless the radius lies between 1 and kAllAreasRadiusM - 1.
      if (!row[6].is_null()) {
        a.DistanceM = Float(row[6]);
      }
      a.Geometry = geometryOf(row[7]);
      // Needs Source and Properties, so it has to come after both are filled.
      a.ConnectivityStatus = determineConnectivityStatus(a.Source, a.Properties);
      out.push_back(std::move(a));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan fiber area row"));
    }
  }
  return out;
}

core::Result<FiberAreaListResult> Storage::ListFiberAreas(const core::Context& ctx, const FiberAreaListQuery& query) {
  // Page and PageSize take effect only through this window; the count ignores them.
  const PageWindow window = FiberAreaPageWindow(query.Page, query.PageSize);

  const detail::Statement count = detail::FiberAreaListCount(query);
  auto counted = detail::Exec(DB(), ctx, "", count.sql, count.params.Values());
  if (!counted) {
    return core::Fail(core::Wrap(std::move(counted.error()), "count fiber areas"));
  }
  FiberAreaListResult result;
  try {
    // COUNT(*) without GROUP BY yields exactly one row, even when nothing matches, so [0][0]
    // exists.
    result.Total = (*counted)[0][0].as<std::int64_t>();
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(core::Error(e.what()), "count fiber areas"));
  }

  // A page past the last row leaves Areas empty while Total still holds the full count.
  const detail::Statement page = detail::FiberAreaListPage(query, window);
  auto rows = detail::Exec(DB(), ctx, "", page.sql, page.params.Values());
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "list fiber areas"));
  }
  result.Areas.reserve(rows->size());
  for (const auto& row : *rows) {
    try {
      FiberAreaRow a;
      a.ID = row[0].as<std::string>();
      a.SourceType = row[1].as<std::string>();
      a.ProviderAreaID = row[2].as<std::string>();
      a.AreaType = row[3].as<std::string>();
      a.Name = row[4].as<std::string>();
      a.Properties = propertiesOf(row[5]);
      // The statement selects this column as seconds since the epoch, not as a timestamp; its form
      // and this reader must change together.
      a.SyncedAt = Time(row[6]);
      a.Geometry = geometryOf(row[7]);
      a.Geometry3D = geometryOf(row[8]);
      result.Areas.push_back(std::move(a));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan fiber area row"));
    }
  }
  return result;
}

std::optional<std::chrono::system_clock::time_point> Storage::MaxFiberAreaSyncedAt(const core::Context& ctx,
                                                                                   std::string_view provider,
                                                                                   std::string_view org_unit_id) {
  // MAX over no matching rows still returns one row, holding NULL, so the is_null test is what
  // catches "no areas". The tests run left to right: rows is dereferenced only once it is known to
  // hold a result.
  const detail::Statement st = detail::FiberAreaMaxSyncedAt(provider, org_unit_id);
  auto rows = detail::Exec(DB(), ctx, "", st.sql, st.params.Values());
  // Callers only ask whether the time is known: a failure is as good as no rows.
  if (!rows || rows->empty() || (*rows)[0][0].is_null()) {
    return std::nullopt;
  }
  try {
    return Time((*rows)[0][0]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace korvane::storage
