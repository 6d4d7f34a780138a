// Transport attachment: a supplier's access line is sold only together with
// transport over the operator's station network to a station where it has
// presence. These helpers read the graph the server holds (one snapshot per call,
// never kept) and never fail: a missing graph or station is reported in the record.
#include "internal/server/handlers/availability/availability_handler.hpp"

namespace korvane::handlers {
namespace {

constexpr std::string_view kTransportMapped = "mapped";
constexpr std::string_view kTransportUnmapped = "unmapped";
constexpr std::string_view kTransportUnknown = "unknown";

TransportInfo withStatus(std::string_view status) {
  TransportInfo t;
  t.Status = std::string(status);
  return t;
}

}  // namespace

TransportInfo AvailabilityHandler::resolveTransport(std::span<const std::string> scope, double lat, double lon) const {
  // Only 0,0 is "no position": a point on one axis is a real place.
  if (lat == 0 && lon == 0) {
    return withStatus(kTransportUnknown);
  }
  const auto g = currentGraph();
  if (!g) {
    return withStatus(kTransportUnknown);
  }
  const graph::NearestStation nearest = g->NearestPresenceNodeScoped(scope, lat, lon);
  if (nearest.node == nullptr) {
    return withStatus(kTransportUnmapped);
  }
  TransportInfo t = withStatus(kTransportMapped);
  t.Path = {nearest.node->StationID};
  return t;
}

TransportInfo AvailabilityHandler::resolveTransportByNode(std::string_view station_id) const {
  const auto g = station_id.empty() ? nullptr : currentGraph();
  if (!g) {
    return withStatus(kTransportUnknown);
  }
  auto path = g->CheapestPathToPresence(station_id, graph::kCostMRC);
  if (!path) {
    return withStatus(kTransportUnmapped);
  }
  TransportInfo t = withStatus(kTransportMapped);
  t.Path = std::move(path->Nodes);
  if (path->TotalMRC > 0) {
    t.TransportMRC = path->TotalMRC;
  }
  if (path->TotalNRC > 0) {
    t.TransportOTC = path->TotalNRC;
  }
  return t;
}

std::string AvailabilityHandler::nearestColocatedFromHome(std::string_view home) const {
  const auto g = home.empty() ? nullptr : currentGraph();
  if (!g) {
    return {};
  }
  auto path = g->CheapestPathToPresence(home, graph::kCostMRC);
  if (!path || path->Nodes.empty()) {
    return {};
  }
  return path->Nodes.back();
}

std::optional<BMPathInfo> twfBMPath(const graph::Graph* g, std::string_view station_id) {
  if (g == nullptr || station_id.empty() || g->GetNode(station_id) == nullptr) {
    return std::nullopt;
  }
  auto path = g->CheapestPathToPresence(station_id, graph::kCostMRC);
  if (path && !path->Nodes.empty()) {
    return BMPathInfo{true, "ok", path->Nodes.back()};
  }
  return BMPathInfo{false, "no_colocation_at_endpoint", ""};
}

}  // namespace korvane::handlers
