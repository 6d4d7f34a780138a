#pragma once
// Module-internal: the statements of the fibre-area queries, assembled from fixed
// fragments, numbered placeholders and integers only. The point query is shared by
// QueryFiberAreas and the fibre-area stream, the optional-filter clause by the list
// and the newest synchronisation time.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/storage/fiber_area_rows.hpp"
#include "internal/storage/paging.hpp"
#include "internal/storage/query_exec.hpp"

namespace korvane::storage::detail {

struct Statement {
  std::string sql;
  SQLParams params;
};

// At this radius and above a point query returns every current area with a
// geometry: nationwide, a distance filter would only cost time.
inline constexpr std::int64_t kAllAreasRadiusM = 500000;

// SELECT id, source_type, area_type, provider_area_id, name, properties (text),
// distance_m, GeoJSON of geometry; the point filter of `query` and its order.
Statement FiberAreaPointQuery(const FiberAreaQuery& query);

// The WHERE clause of the list and of the newest-sync lookup: current rows,
// optionally of one provider and organisation, and of the listed source and area
// types (the lists only for the list, pass empty ones otherwise).
std::string FiberAreaFilterClause(std::string_view provider, std::string_view org_id,
                                  const std::vector<std::string>& sources, const std::vector<std::string>& area_types,
                                  SQLParams& params);

// The count and the page statements of ListFiberAreas.
Statement FiberAreaListCount(const FiberAreaListQuery& query);
Statement FiberAreaListPage(const FiberAreaListQuery& query, PageWindow window);

// "SELECT MAX(synced_at) ..." of one provider and organisation.
Statement FiberAreaMaxSyncedAt(std::string_view provider, std::string_view org_unit_id);

// The current, unexpired CESAR2 areas, optionally of one organisation, in the
// column order of the fibre-area stream.
Statement CESAR2AreaExport(std::string_view org_unit_id);

}  // namespace korvane::storage::detail
