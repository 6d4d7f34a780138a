#pragma once
// The NTP status of an address as the API reports it, read from its AF34 cache
// row: which access point (NTP) serves it and how much free capacity it has.

#include <cstdint>
#include <string>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/core/json_writer.hpp"

namespace korvane::telia {

struct NTPInfo {
  // "green", "yellow", "red", "exhausted", "none", or empty when the row has no
  // NTP data.
  std::string Status;
  std::string ConnectionPoint;
  std::string Class;
  std::int64_t CapacityColor = 0;
  std::string ONode;
  std::string ONodeFQN;

  bool operator==(const NTPInfo&) const = default;
};

// With a connection point, the status follows the capacity colour (1 green, 2
// yellow, 3 red, anything else green), except that known free counts of 0 and 0
// make it "exhausted"; with an O-node only, "none"; with neither, empty.
NTPInfo NTPStatusFromCacheRow(const AF34CacheRow& row);

// {"status":..,"connection_point":..,"class":..,"capacity_color":..,"o_node":..,
// "o_node_fqn":..}, each member left out when empty or 0.
void WriteJSON(core::JSONWriter& w, const NTPInfo& v);

}  // namespace korvane::telia
