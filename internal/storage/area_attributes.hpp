#pragma once
// What the area queries read out of an area's id and properties: the CESAR2 object
// key in a provider area id, the connectivity status of an area, and the price-zone
// attributes of a TWF zone.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/storage/json_object.hpp"

namespace korvane::storage {

// The CESAR2 object type and id written in a provider area id as "%d-%d".
struct AreaKey {
  std::int32_t DpOtype = 0;
  std::int64_t DpOid = 0;

  bool operator==(const AreaKey&) const = default;
};

// Reads "<type>-<id>" the way a scanf-style "%d-%d" does: blanks before each number
// are skipped, each number may carry a sign, text after the second number is
// ignored. When either number cannot be read (or the type does not fit 32 bits)
// both fields are 0.
AreaKey ParseAreaKey(std::string_view provider_area_id);

// "onnet", "nearnet", "offnet" or "unknown" from an area's properties: engangsniv
// 1/2/3 first, then zone_color green/yellow/red, then connectivity_status taken as
// it is; values compare exactly in their plain text form (the number 1 reads as
// "1"). The source does not change the result.
std::string determineConnectivityStatus(std::string_view source, const JSONObject& properties);
// The same rule over properties still in their JSON text, without decoding the
// whole object (the exports read every area's properties). Text that is no JSON
// object counts as no properties.
std::string ConnectivityStatusOfJSON(std::string_view properties_json);

// The price-zone attributes of a TWF zone's properties; only text values count.
struct TWFZoneAttributes {
  std::string PriceCategory;       // priskategori, else manadsniva
  std::string Engangsniva;         // engangsniv
  std::string Manadsniva;          // manadsniva
  std::string AccessPointStation;  // tillhorand
};
TWFZoneAttributes ReadTWFZoneAttributes(const JSONObject& properties);

}  // namespace korvane::storage
