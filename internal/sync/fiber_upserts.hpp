#pragma once
// Module-internal: CESAR2 areas as fiber_areas upserts.

#include <string_view>
#include <vector>

#include "internal/models/area.hpp"
#include "internal/storage/fiber_area_upsert.hpp"

namespace korvane::sync {

// One record per area, in order, geometry in SWEREF 99 TM (EPSG:3006). The
// properties hold dp_oid, dp_otype and dp_subtype always; org_unit_id and the
// linked node and dark-fibre product lists only when not empty.
std::vector<storage::FiberAreaUpsert> convertAreasToFiberUpserts(std::string_view provider,
                                                                 const std::vector<models::Area>& areas);

}  // namespace korvane::sync
