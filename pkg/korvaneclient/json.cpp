// Writing the client records. Each writer lists its keys in record order; the
// omitted-when-empty members go through the `omit*` helpers so the rule is stated
// once per kind of value.
#include "pkg/korvaneclient/json.hpp"

#include <string>
#include <string_view>

#include "internal/core/json_compact.hpp"

namespace korvane::korvaneclient {
namespace {

void omitText(core::JSONWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) {
    w.Field(key, v);
  }
}

void omitNumber(core::JSONWriter& w, std::string_view key, double v) {
  if (v != 0) {
    w.Field(key, v);
  }
}

void omitValue(core::JSONWriter& w, std::string_view key, const JSONValue& v) {
  if (!v.empty()) {
    w.Key(key);
    WriteJSON(w, v);
  }
}

template <typename T>
void omitList(core::JSONWriter& w, std::string_view key, const std::vector<T>& v) {
  if (!v.empty()) {
    w.Key(key);
    WriteJSON(w, v);
  }
}

template <typename T>
void omitRecord(core::JSONWriter& w, std::string_view key, const std::optional<T>& v) {
  if (v) {
    w.Key(key);
    WriteJSON(w, *v);
  }
}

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

void WriteJSON(core::JSONWriter& w, const Address& v) {
  w.BeginObject().Field("street", v.Street).Field("number", v.Number);
  omitText(w, "entrance", v.Entrance);
  omitText(w, "postal_code", v.PostalCode);
  w.Field("city", v.City);
  omitText(w, "county", v.County);
  omitText(w, "country", v.Country);
  omitNumber(w, "latitude", v.Latitude);
  omitNumber(w, "longitude", v.Longitude);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const NodeServices& v) {
  w.BeginObject()
      .Field("dark_fiber", v.DarkFiber)
      .Field("ethernet", v.Ethernet)
      .Field("wdm", v.WDM)
      .Field("site_access", v.SiteAccess)
      .Field("power", v.Power)
      .Field("redundancy", v.Redundancy)
      .Field("pipe_and_duct", v.PipeAndDuct)
      .Field("pole", v.Pole)
      .EndObject();
}

void WriteJSON(core::JSONWriter& w, const NodeRef& v) {
  w.BeginObject().Field("dp_otype", static_cast<std::int64_t>(v.DpOtype)).Field("dp_oid", v.DpOid);
  omitText(w, "name", v.Name);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const Node& v) {
  w.BeginObject().Field("id", v.ID).Field("backend", v.Backend);
  omitText(w, "provider", v.Provider);
  w.Field("type", v.Type).Field("name", v.Name);
  omitRecord(w, "address", v.Address);
  omitNumber(w, "northing", v.Northing);
  omitNumber(w, "easting", v.Easting);
  omitText(w, "connection_state", v.ConnectionState);
  omitRecord(w, "services", v.Services);
  omitText(w, "property_designation", v.PropertyDesignation);
  omitText(w, "property_type", v.PropertyType);
  omitText(w, "closest_parent_node", v.ClosestParentNode);
  omitList(w, "nearest_a_nodes", v.NearestANodes);
  omitValue(w, "properties", v.Properties);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const Area& v) {
  w.BeginObject().Field("id", v.ID).Field("backend", v.Backend);
  omitText(w, "provider", v.Provider);
  w.Field("type", v.Type).Field("name", v.Name);
  omitText(w, "pricing_zone", v.PricingZone);
  omitText(w, "monthly_zone", v.MonthlyZone);
  omitList(w, "linked_meetme_nodes", v.LinkedMeetmeNodes);
  omitList(w, "linked_area_nodes", v.LinkedAreaNodes);
  omitValue(w, "geometry", v.Geometry);
  omitValue(w, "geometry_3d", v.Geometry3D);
  omitValue(w, "properties", v.Properties);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const ConnectionPoint& v) {
  w.BeginObject().Field("status", v.Status);
  omitRecord(w, "nearest_node", v.NearestNode);
  omitNumber(w, "distance_meters", v.DistanceM);
  w.Field("supplier_id", v.SupplierID).Field("supplier_name", v.SupplierName).EndObject();
}

}  // namespace korvane::korvaneclient
