// Nodes of an organisation: area, connection, asset and meet-me nodes.
#include <utility>

#include "internal/backend/cesar2/client.hpp"
#include "internal/backend/cesar2/decode.hpp"

namespace korvane::cesar2 {
namespace {

// Picks the Type string at compile time from K. A new kind needs a case here, since without one it
// falls through to the empty view at the end.
template <NodeKind K>
constexpr std::string_view nodeType() {
  switch (K) {
    case NodeKind::Area: return "area";
    case NodeKind::Connection: return "connection";
    case NodeKind::Asset: return "asset";
    case NodeKind::Meetme: return "meetme";
  }
  return {};
}

}  // namespace

// Reads just the keys that belong to kind K. The branches are if constexpr, so a discarded one is
// not instantiated and NodeObject<K> need not have the members it names. A flag skipped for a kind
// keeps the value it has in a new NodeServices.
template <NodeKind K>
models::NodeServices parseServices(const NodeObject<K>& n) {
  models::NodeServices s;
  s.DarkFiber = isCodelistTrue(n.dark_fiber);
  s.Ethernet = isCodelistTrue(n.ethernet);
  s.WDM = isCodelistTrue(n.wdm);
  // Site access is derived from the placement entry, not from a key of its own name.
  s.SiteAccess = isCodelistTrue(n.placement);
  s.Power = isCodelistTrue(n.power);
  // Meet-me nodes declare no redundancy; connection nodes never report
  // pipe-and-duct or pole service, whatever their keys say.
  if constexpr (K != NodeKind::Meetme) {
    s.Redundancy = isCodelistTrue(n.redundancy);
  }
  if constexpr (K == NodeKind::Area || K == NodeKind::Asset) {
    // Area and asset nodes give a count here rather than a codelist entry: 3 yields true, 0 yields
    // false.
    s.PipeAndDuct = n.pipe_and_duct_count > 0;
    s.Pole = isCodelistTrue(n.pole);
  }
  if constexpr (K == NodeKind::Meetme) {
    // Meet-me nodes use a codelist entry for the same flag, so this branch can't be merged with
    // the one above.
    s.PipeAndDuct = isCodelistTrue(n.pipe_and_duct_entry);
    s.Pole = isCodelistTrue(n.pole);
  }
  return s;
}

template <NodeKind K>
models::Node mapNode(NodeWrapper<K>&& w) {
  models::Node out;
  mapNodeInto<K>(std::move(w), out);
  return out;
}

// Fills out in place and moves the strings out of w, which must not be read for them afterwards.
// Fields that a kind lacks are skipped, not cleared, so out should be a fresh Node; a reused one
// would keep old values there.
template <NodeKind K>
void mapNodeInto(NodeWrapper<K>&& w, models::Node& out) {
  auto& n = w.node;
  out.Backend = std::string(kBackendName);
  out.BackendID = objectKey(n.dp_otype, n.dp_oid);
  out.Type = std::string(nodeType<K>());
  out.Name = std::move(n.obj_name);
  out.Supplier.BackendID = std::to_string(n.org_unit_id);
  out.DpOid = n.dp_oid;
  out.DpOtype = n.dp_otype;
  out.DpSubtype = n.dp_subtype;
  // The address is created even when every part of it is empty, unlike the addresses of
  // organisations, which need a street or a locality.
  auto& address = out.Address.emplace();
  address.Street = std::move(n.street);
  address.PostalCode = std::move(n.post_no);
  address.City = std::move(n.locality);
  address.County = std::move(n.county);
  address.Country = std::move(n.country);
  out.PropertyDesignation = std::move(n.property_designation);
  out.Remark = std::move(n.remark);
  // Meet-me nodes leave these four fields as they were in out.
  if constexpr (K != NodeKind::Meetme) {
    out.ObjID = std::move(n.obj_id);
    out.PropertyType = getCodelistText(n.property_type);
    out.ClosestParentNode = std::move(n.closest_parent_node);
    out.ConnectionState = parseConnectionState(n.connection_state);
  }
  // Safe to run after the moves above, because parseServices reads the codelist entries and the
  // count, none of which has been moved from.
  out.Services = parseServices<K>(n);
  // Geometry and nearest nodes sit on the wrapper beside the node object, hence w and not n.
  const auto point = extractPointCoordinatesSafe(w.geometry_local);
  out.Northing = point.northing;
  out.Easting = point.easting;
  if constexpr (K != NodeKind::Asset) {
    out.NearestANodes = parseNearestANodes(w.nearest_a_nodes);
  }
}

template <NodeKind K>
core::Result<std::vector<models::Node>> decodeNodes(std::string_view body) {
  // Node answers are the large ones: the list is sized once, from the number of
  // wrapper keys in the body.
  return decodeList<models::Node, NodesResponse<K>>(
      body, [](NodeWrapper<K>&& w, models::Node& out) { mapNodeInto<K>(std::move(w), out); },
      countKey(body, NodeNames<K>::kWrapper));
}

// The templates are defined in this source file, so other translation units can link just the
// kinds instantiated here. A new NodeKind needs its own line below.
#define KORVANE_CESAR2_NODE_KIND(K)                                     \
  template models::NodeServices parseServices<K>(const NodeObject<K>&); \
  template models::Node mapNode<K>(NodeWrapper<K> &&);                  \
  template void mapNodeInto<K>(NodeWrapper<K>&&, models::Node&);        \
  template core::Result<std::vector<models::Node>> decodeNodes<K>(std::string_view);
KORVANE_CESAR2_NODE_KIND(NodeKind::Area)
KORVANE_CESAR2_NODE_KIND(NodeKind::Connection)
KORVANE_CESAR2_NODE_KIND(NodeKind::Asset)
KORVANE_CESAR2_NODE_KIND(NodeKind::Meetme)
#undef KORVANE_CESAR2_NODE_KIND

core::Result<std::vector<models::Node>> Client::GetAreaNodesByOrg(core::Context& ctx, std::string_view org_id) {
  return fetchForOrg(ctx, NodeNames<NodeKind::Area>::kPath, org_id, &decodeNodes<NodeKind::Area>);
}

core::Result<std::vector<models::Node>> Client::GetConnectionNodesByOrg(core::Context& ctx, std::string_view org_id) {
  return fetchForOrg(ctx, NodeNames<NodeKind::Connection>::kPath, org_id, &decodeNodes<NodeKind::Connection>);
}

core::Result<std::vector<models::Node>> Client::GetAssetNodesByOrg(core::Context& ctx, std::string_view org_id) {
  return fetchForOrg(ctx, NodeNames<NodeKind::Asset>::kPath, org_id, &decodeNodes<NodeKind::Asset>);
}

core::Result<std::vector<models::Node>> Client::GetMeetmeNodesByOrg(core::Context& ctx, std::string_view org_id) {
  return fetchForOrg(ctx, NodeNames<NodeKind::Meetme>::kPath, org_id, &decodeNodes<NodeKind::Meetme>);
}

}  // namespace korvane::cesar2
