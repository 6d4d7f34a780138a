// NTP status of an AF34 cache row.

#include "internal/backend/telia/state/ntp_status.hpp"

namespace korvane::telia {

NTPInfo NTPStatusFromCacheRow(const AF34CacheRow& row) {
  NTPInfo info;
  info.ConnectionPoint = row.TWFConnectionPoint;
  info.Class = row.TWFClass;
  info.CapacityColor = row.TWFCapacityColor;
  info.ONode = row.TWFONode;
  info.ONodeFQN = row.TWFONodeFQN;
  if (!row.TWFConnectionPoint.empty()) {
    switch (row.TWFCapacityColor) {
      case 2: info.Status = "yellow"; break;
      case 3: info.Status = "red"; break;
      default: info.Status = "green";
    }
    // Counts that were never reported say nothing; known counts of 0 and 0 mean
    // no fibre is left, whatever colour the row carries.
    const bool known = row.TWFFreeCapacityKnown || (row.TWFFreeSingle && row.TWFFreePair);
    if (known && row.TWFFreeSingle.value_or(0) == 0 && row.TWFFreePair.value_or(0) == 0) {
      info.Status = "exhausted";
    }
  } else if (!row.TWFONode.empty()) {
    info.Status = "none";
  }
  return info;
}

void WriteJSON(core::JSONWriter& w, const NTPInfo& v) {
  w.BeginObject();
  if (!v.Status.empty()) w.Field("status", v.Status);
  if (!v.ConnectionPoint.empty()) w.Field("connection_point", v.ConnectionPoint);
  if (!v.Class.empty()) w.Field("class", v.Class);
  if (v.CapacityColor != 0) w.Key("capacity_color").Int(v.CapacityColor);
  if (!v.ONode.empty()) w.Field("o_node", v.ONode);
  if (!v.ONodeFQN.empty()) w.Field("o_node_fqn", v.ONodeFQN);
  w.EndObject();
}

}  // namespace korvane::telia
