/*
 * Converts stored rows into client records without touching the database. A connection point is
 * built on top of cachedNodeToSDK, which in turn uses connectivityStatusOf and nodeRefsFromJSON
 * for the fields that need translating. Stored JSON is treated in two ways: the list of nearest
 * nodes is parsed element by element, while area geometry and properties are passed on as JSON
 * text. Odd input in the node list yields zero values or an empty list, never an error.
 */
#include "internal/server/handlers/exports/cesar2_records.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/models/string_types.hpp"
#include "internal/server/handlers/bounded_json.hpp"

namespace korvane::handlers {
namespace {

constexpr std::string_view kRecordsBackend = "cesar2";

// A JSON number as an integer of type T, truncated toward zero; 0 for any other
// value and for a number outside T's range (converting it would be undefined).
template <typename T>
T integerOf(const nlohmann::json& v) {
  // nlohmann's is_number_integer is also true for unsigned values, so these are kept for the next
  // branch. Read as int64, a value above its maximum would wrap: 18446744073709551615 would turn
  // into -1 and pass the range check.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto i = v.get<std::int64_t>();
    return (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) ? static_cast<T>(i) : T{};
  }
  if (v.is_number_unsigned()) {
    // Compared in uint64, so no signed conversion takes place before the check. For T = int32,
    // 3000000000 exceeds 2147483647 and gives 0.
    const auto u = v.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()) ? static_cast<T>(u) : T{};
  }
  if (v.is_number_float()) {
    // Truncating before the range check lets 2147483647.5 through as 2147483647 for int32; -7.9
    // becomes -7.
    const double d = std::trunc(v.get<double>());
    // The upper bound is exclusive: max() + 1 is exactly representable as a double.
    const double upper = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    // For int64 the maximum already rounds up to 2^63 as a double and adding 1.0 leaves it there,
    // so the strict comparison is what rejects 2^63 itself.
    return (std::isfinite(d) && d >= static_cast<double>(std::numeric_limits<T>::min()) && d < upper)
               ? static_cast<T>(d)
               : T{};
  }
  return T{};
}

}  // namespace

std::string connectivityStatusOf(std::optional<std::int32_t> state) {
  return state ? std::string(models::ConnectionStateName(*state)) : "unknown";
}

std::vector<korvaneclient::NodeRef> nodeRefsFromJSON(std::string_view list) {
  std::vector<korvaneclient::NodeRef> refs;
  if (list.empty()) {
    return refs;
  }
  // The stored list is written by the sync program; its nesting is still bounded.
  const auto parsed = parseBoundedJSON(list);
  if (!parsed || !parsed->is_array()) {
    return refs;
  }
  const nlohmann::json& j = *parsed;
  refs.reserve(j.size());
  // An element that is no object still adds a blank reference, so the result keeps the list's
  // length and positions. For [{"dp_oid":7.9,"name":"A"},5] the first reference gets DpOid 7 and
  // Name "A", and the second keeps its zero values.
  for (const auto& item : j) {
    korvaneclient::NodeRef ref;
    if (item.is_object()) {
      if (auto it = item.find("dp_otype"); it != item.end()) ref.DpOtype = integerOf<std::int32_t>(*it);
      if (auto it = item.find("dp_oid"); it != item.end()) ref.DpOid = integerOf<std::int64_t>(*it);
      if (auto it = item.find("name"); it != item.end() && it->is_string()) ref.Name = it->get<std::string>();
    }
    refs.push_back(std::move(ref));
  }
  return refs;
}

korvaneclient::Node cachedNodeToSDK(const storage::CachedNodeExportRow& node, std::string org_name) {
  korvaneclient::Node out;
  out.ID = node.BackendID;
  out.Backend = node.Backend;
  out.Provider = std::move(org_name);
  out.Type = node.NodeType;
  out.Name = node.Name;
  // Coordinates of 0/0 count as not known. A node with neither coordinates nor a street gets no
  // address at all, even if its city or postal code is set; one non-zero coordinate or a street is
  // enough for the full block.
  if (node.Latitude != 0 || node.Longitude != 0 || !node.Street.empty()) {
    // The house number and entrance are not cached; they stay empty.
    korvaneclient::Address& a = out.Address.emplace();
    a.Street = node.Street;
    a.PostalCode = node.PostalCode;
    a.City = node.City;
    a.County = node.County;
    a.Country = node.Country;
    a.Latitude = node.Latitude;
    a.Longitude = node.Longitude;
  }
  out.Northing = node.Northing;
  out.Easting = node.Easting;
  out.ConnectionState = connectivityStatusOf(node.ConnectionState);
  out.Services = korvaneclient::NodeServices{.DarkFiber = node.HasDarkFiber,
                                             .Ethernet = node.HasEthernet,
                                             .WDM = node.HasWDM,
                                             .SiteAccess = node.HasSiteAccess,
                                             .Power = node.HasPower,
                                             .Redundancy = node.HasRedundancy,
                                             .PipeAndDuct = node.HasPipeAndDuct,
                                             .Pole = node.HasPole};
  out.PropertyDesignation = node.PropertyDesignation;
  out.PropertyType = node.PropertyType;
  out.ClosestParentNode = node.ClosestParentNode;
  out.NearestANodes = nodeRefsFromJSON(node.NearestANodes);
  // Keys in name order, as a map is written.
  out.Properties.text = fmt::format(R"({{"dp_oid":{},"dp_otype":{}}})", node.DpOid, node.DpOtype);
  return out;
}

korvaneclient::ConnectionPoint connectionNodeToSDK(const storage::CachedNodeExportRow& node, std::string org_name) {
  korvaneclient::ConnectionPoint out;
  out.Status = connectivityStatusOf(node.ConnectionState);
  out.SupplierID = node.OrgBackendID;
  // Copied here because the next conversion takes the name over; moving it at this point would
  // leave the nested node's Provider without it.
  out.SupplierName = org_name;
  out.NearestNode = cachedNodeToSDK(node, std::move(org_name));
  return out;
}

korvaneclient::Area cesar2AreaToSDK(const storage::FiberAreaRow& row, std::string provider) {
  korvaneclient::Area out;
  out.ID = row.ProviderAreaID;
  out.Backend = kRecordsBackend;
  out.Provider = std::move(provider);
  out.Type = row.AreaType;
  out.Name = row.Name;
  // Geometry and properties are handed over as text without being parsed here. An absent geometry
  // or an empty property set leaves the client field at its default.
  if (row.Geometry) out.Geometry.text = *row.Geometry;
  if (row.Geometry3D) out.Geometry3D.text = *row.Geometry3D;
  if (!row.Properties.empty()) out.Properties.text = row.Properties.ToJSON();
  return out;
}

}  // namespace korvane::handlers
