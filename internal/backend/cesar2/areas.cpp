// Areas of an organisation: dark fibre, sales, ethernet and active WDM.
#include <utility>

#include "internal/backend/cesar2/client.hpp"
#include "internal/backend/cesar2/decode.hpp"

namespace korvane::cesar2 {
namespace {

// Turns the compile-time kind into the type text stored in each record. K is fixed per
// instantiation, so one case applies; the empty view after the switch is reached only by a value
// outside the four cases. A new kind therefore needs a case here, or its areas carry an empty
// Type.
template <AreaKind K>
constexpr std::string_view areaType() {
  switch (K) {
    case AreaKind::DarkFiber: return models::kAreaTypeDarkFiber;
    case AreaKind::Sales: return models::kAreaTypeSales;
    case AreaKind::Ethernet: return models::kAreaTypeEthernet;
    case AreaKind::ActiveWDM: return models::kAreaTypeWDM;
  }
  return {};
}

}  // namespace

// Consumes one decoded wrapper: the reference `a` points into `w`, and the name is moved out of
// it, so the caller must not read the wrapper's name afterwards.
template <AreaKind K>
models::Area mapArea(AreaWrapper<K>&& w) {
  auto& a = w.area;
  models::Area out;
  out.Backend = std::string(kBackendName);
  // The key joins type code and object id, the same pair kept separately in DpOtype and DpOid
  // below.
  out.BackendID = objectKey(a.dp_otype, a.dp_oid);
  out.Type = std::string(areaType<K>());
  out.Name = std::move(a.obj_name);
  // The supplier is known here only by its organisation unit number, kept as decimal text.
  out.Supplier.BackendID = std::to_string(a.org_unit_id);
  out.DpOid = a.dp_oid;
  out.DpOtype = a.dp_otype;
  out.DpSubtype = a.dp_subtype;
  // Lists a kind does not declare are empty and stay so.
  out.LinkedAreaNodes = parseNearestANodes(w.linked_area_nodes);
  out.LinkedMeetmeNodes = parseNearestANodes(w.linked_meetme_nodes);
  out.DarkFiberProductsMono = parseNearestANodes(w.dark_fiber_products_mono);
  out.DarkFiberProductsPair = parseNearestANodes(w.dark_fiber_products_pair);
  out.EthernetProductsLight = parseNearestANodes(w.ethernet_products_light);
  out.EthernetProductsMedium = parseNearestANodes(w.ethernet_products_medium);
  out.EthernetProductsPremium = parseNearestANodes(w.ethernet_products_premium);
  out.EthernetProductsAccessMEF = parseNearestANodes(w.ethernet_products_access_mef);
  out.ActiveWDMProducts = parseNearestANodes(w.active_wdm_products);
  out.GeometryJSON = extractGeometryJSON(w.geometry_local, w.geometry_regional);
  return out;
}

// Pairs the answer type of a kind with its mapping, so each wrapper decodeList hands over becomes
// one Area and is then spent.
template <AreaKind K>
core::Result<std::vector<models::Area>> decodeAreas(std::string_view body) {
  return decodeList<models::Area, AreasResponse<K>>(body, [](AreaWrapper<K>&& w) { return mapArea<K>(std::move(w)); });
}

// Both templates are defined in this source file, so other files can link only against the kinds
// instantiated below. A new kind needs its own line in this list.
#define KORVANE_CESAR2_AREA_KIND(K)                    \
  template models::Area mapArea<K>(AreaWrapper<K> &&); \
  template core::Result<std::vector<models::Area>> decodeAreas<K>(std::string_view);
KORVANE_CESAR2_AREA_KIND(AreaKind::DarkFiber)
KORVANE_CESAR2_AREA_KIND(AreaKind::Sales)
KORVANE_CESAR2_AREA_KIND(AreaKind::Ethernet)
KORVANE_CESAR2_AREA_KIND(AreaKind::ActiveWDM)
#undef KORVANE_CESAR2_AREA_KIND

core::Result<std::vector<models::Area>> Client::GetDarkFiberAreasByOrg(core::Context& ctx, std::string_view org_id) {
  // Path and decoder must name the same kind. Every decodeAreas instantiation has the same
  // signature, so the compiler would accept a mismatched pair. fetchForOrg checks org_id before
  // the path is built.
  return fetchForOrg(ctx, AreaNames<AreaKind::DarkFiber>::kPath, org_id, &decodeAreas<AreaKind::DarkFiber>);
}

core::Result<std::vector<models::Area>> Client::GetSalesAreasByOrg(core::Context& ctx, std::string_view org_id) {
  return fetchForOrg(ctx, AreaNames<AreaKind::Sales>::kPath, org_id, &decodeAreas<AreaKind::Sales>);
}

core::Result<std::vector<models::Area>> Client::GetEthernetAreasByOrg(core::Context& ctx, std::string_view org_id) {
  return fetchForOrg(ctx, AreaNames<AreaKind::Ethernet>::kPath, org_id, &decodeAreas<AreaKind::Ethernet>);
}

core::Result<std::vector<models::Area>> Client::GetActiveWDMAreasByOrg(core::Context& ctx, std::string_view org_id) {
  return fetchForOrg(ctx, AreaNames<AreaKind::ActiveWDM>::kPath, org_id, &decodeAreas<AreaKind::ActiveWDM>);
}

}  // namespace korvane::cesar2
