// Writing the client records through the shared record codec. Each record's keys
// are listed once, in record order, with the members marked "omitted" in
// records.hpp as kOmit.
#include "pkg/korvaneclient/json.hpp"

#include <string>

#include "internal/core/json_compact.hpp"
#include "internal/core/record_codec.hpp"

namespace korvane::korvaneclient {
namespace {

using core::record_codec::kAlways;
using core::record_codec::kOmit;

template <typename T>
struct ClientKeys;

template <>
struct ClientKeys<Address> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("street", r.Street, kAlways);
    v("number", r.Number, kAlways);
    v("entrance", r.Entrance, kOmit);
    v("postal_code", r.PostalCode, kOmit);
    v("city", r.City, kAlways);
    v("county", r.County, kOmit);
    v("country", r.Country, kOmit);
    v("latitude", r.Latitude, kOmit);
    v("longitude", r.Longitude, kOmit);
  }
};

template <>
struct ClientKeys<NodeServices> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("dark_fiber", r.DarkFiber, kAlways);
    v("ethernet", r.Ethernet, kAlways);
    v("wdm", r.WDM, kAlways);
    v("site_access", r.SiteAccess, kAlways);
    v("power", r.Power, kAlways);
    v("redundancy", r.Redundancy, kAlways);
    v("pipe_and_duct", r.PipeAndDuct, kAlways);
    v("pole", r.Pole, kAlways);
  }
};

template <>
struct ClientKeys<NodeRef> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("dp_otype", r.DpOtype, kAlways);
    v("dp_oid", r.DpOid, kAlways);
    v("name", r.Name, kOmit);
  }
};

template <>
struct ClientKeys<Node> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("id", r.ID, kAlways);
    v("backend", r.Backend, kAlways);
    v("provider", r.Provider, kOmit);
    v("type", r.Type, kAlways);
    v("name", r.Name, kAlways);
    v("address", r.Address, kOmit);
    v("northing", r.Northing, kOmit);
    v("easting", r.Easting, kOmit);
    v("connection_state", r.ConnectionState, kOmit);
    v("services", r.Services, kOmit);
    v("property_designation", r.PropertyDesignation, kOmit);
    v("property_type", r.PropertyType, kOmit);
    v("closest_parent_node", r.ClosestParentNode, kOmit);
    v("nearest_a_nodes", r.NearestANodes, kOmit);
    v("properties", r.Properties, kOmit);
  }
};

template <>
struct ClientKeys<Area> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("id", r.ID, kAlways);
    v("backend", r.Backend, kAlways);
    v("provider", r.Provider, kOmit);
    v("type", r.Type, kAlways);
    v("name", r.Name, kAlways);
    v("pricing_zone", r.PricingZone, kOmit);
    v("monthly_zone", r.MonthlyZone, kOmit);
    v("linked_meetme_nodes", r.LinkedMeetmeNodes, kOmit);
    v("linked_area_nodes", r.LinkedAreaNodes, kOmit);
    v("geometry", r.Geometry, kOmit);
    v("geometry_3d", r.Geometry3D, kOmit);
    v("properties", r.Properties, kOmit);
  }
};

template <>
struct ClientKeys<ConnectionPoint> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("status", r.Status, kAlways);
    v("nearest_node", r.NearestNode, kOmit);
    v("distance_meters", r.DistanceM, kOmit);
    v("supplier_id", r.SupplierID, kAlways);
    v("supplier_name", r.SupplierName, kAlways);
  }
};

struct ClientPolicy {
  template <typename T>
  using Keys = ClientKeys<T>;
  using Writer = core::record_codec::Writer<ClientPolicy>;

  static void Write(Writer& w, const JSONValue& v) { WriteJSON(w.Out(), v); }
  static bool IsEmpty(const JSONValue& v) { return v.empty(); }
};

}  // namespace

void WriteJSON(core::JSONWriter& w, const JSONValue& v) {
  std::string compact;
  compact.reserve(v.text.size());
  if (core::AppendCompactJSON(compact, v.text)) {
    w.Raw(compact);
  } else {
    w.Null();
  }
}

void WriteJSON(core::JSONWriter& w, const Address& v) { ClientPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const NodeServices& v) { ClientPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const NodeRef& v) { ClientPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const Node& v) { ClientPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const Area& v) { ClientPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const ConnectionPoint& v) { ClientPolicy::Writer(w).Value(v); }

}  // namespace korvane::korvaneclient
