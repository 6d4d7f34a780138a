/*
 * Maps CESAR2 areas to storage records in memory, putting what has no field of its own into a JSON
 * properties object. The pipeline calls it for each kind of area that arrives and hands the result
 * to BulkUpsertFiberAreas.
 */
#include "internal/sync/fiber_upserts.hpp"

#include <string>

#include "internal/core/json_writer.hpp"
#include "internal/models/json.hpp"

namespace korvane::sync {
namespace {

constexpr int kSWEREF99TM = 3006;

}  // namespace

std::vector<storage::FiberAreaUpsert> convertAreasToFiberUpserts(std::string_view provider,
                                                                 const std::vector<models::Area>& areas) {
  std::vector<storage::FiberAreaUpsert> out;
  out.reserve(areas.size());
  for (const auto& area : areas) {
    // Each member holds finished JSON text, not a plain value. A number's digits are valid as they
    // are, but a string has to be quoted and escaped first: 42 stays 42, while AB becomes "AB".
    storage::JSONObject::Members props;
    props["dp_oid"] = std::to_string(area.DpOid);
    props["dp_otype"] = std::to_string(area.DpOtype);
    props["dp_subtype"] = std::to_string(area.DpSubtype);
    if (!area.Supplier.BackendID.empty()) {
      std::string text;
      core::AppendJSONString(text, area.Supplier.BackendID);
      props["org_unit_id"] = std::move(text);
    }
    // The ethernet and WDM product lists are not copied.
    const std::pair<const char*, const std::vector<models::NodeRef>*> lists[] = {
        {"linked_meetme_nodes", &area.LinkedMeetmeNodes},
        {"linked_area_nodes", &area.LinkedAreaNodes},
        {"dark_fiber_products_mono", &area.DarkFiberProductsMono},
        {"dark_fiber_products_pair", &area.DarkFiberProductsPair},
    };
    for (const auto& [key, list] : lists) {
      if (!list->empty()) {
        props[key] = models::ToJSON(*list);
      }
    }
    storage::FiberAreaUpsert u;
    // Provider p and type sales give p_sales, which keeps equal area types of different providers
    // apart.
    u.SourceType = std::string(provider) + "_" + area.Type;
    u.Provider = std::string(provider);
    u.ProviderAreaID = area.BackendID;
    u.AreaType = area.Type;
    u.Name = area.Name;
    u.Properties = storage::JSONObject(std::move(props));
    u.BackendID = area.BackendID;
    // The geometry text is copied without conversion; SourceSRID tells the storage side which
    // coordinates it holds.
    u.GeometryJSON = area.GeometryJSON.text;
    u.SourceSRID = kSWEREF99TM;
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace korvane::sync
