#pragma once
// The client records of the CESAR2 exports, made from what the mirror stores: a
// cached node as a Node or as a ConnectionPoint, a CESAR2 fibre-area row as an Area.
// Pure functions; the organisation names are looked up by the caller.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/storage/cesar2_export_store.hpp"
#include "internal/storage/fiber_area_rows.hpp"
#include "pkg/korvaneclient/records.hpp"

namespace korvane::handlers {

// 0 "onnet", 1 "offnet", 2 "nearnet"; anything else, and no state at all, "unknown".
std::string connectivityStatusOf(std::optional<std::int32_t> state);

// One NodeRef per element of a stored nearest_a_nodes list. dp_otype and dp_oid are
// taken only from JSON numbers (truncated; 0 when out of range), name only from
// JSON text; anything else leaves the zero value. Text that is no JSON list gives
// no references.
std::vector<korvaneclient::NodeRef> nodeRefsFromJSON(std::string_view list);

korvaneclient::Node cachedNodeToSDK(const storage::CachedNodeExportRow& node, std::string org_name);
korvaneclient::ConnectionPoint connectionNodeToSDK(const storage::CachedNodeExportRow& node, std::string org_name);
// `provider` is the display name of the area's organisation.
korvaneclient::Area cesar2AreaToSDK(const storage::FiberAreaRow& row, std::string provider);

}  // namespace korvane::handlers
