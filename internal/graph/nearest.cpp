// The nearest-station searches: a scan over every station with presence and a
// known position, ranked by great-circle distance. Each station's cosine term is
// worked out once when the node is added; the rest of the formula runs exactly as in
// haversineKm, so a reported distance is the haversineKm of the two points.

#include "internal/graph/graph.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "internal/graph/haversine.hpp"

namespace korvane::graph {
namespace {

double sinSquaredHalf(double radians) {
  const double s = std::sin(radians / 2);
  return s * s;
}

double haversineFromCosines(double lat1, double lon1, double cos_lat1, double lat2, double lon2,
                            double cos_lat2) {
  const double h = sinSquaredHalf(degToRad(lat2 - lat1)) +
                   cos_lat1 * cos_lat2 * sinSquaredHalf(degToRad(lon2 - lon1));
  return 2 * std::atan2(std::sqrt(h), std::sqrt(1 - h)) * kEarthRadiusKm;
}

}  // namespace

double haversineKm(double lat1, double lon1, double lat2, double lon2) {
  return haversineFromCosines(lat1, lon1, std::cos(degToRad(lat1)), lat2, lon2,
                              std::cos(degToRad(lat2)));
}

NearestStation Graph::nearest(double lat, double lon,
                              std::span<const std::string> providers) const {
  const std::unordered_set<std::string_view> scope(providers.begin(), providers.end());
  const double cos_lat = std::cos(degToRad(lat));
  double best = std::numeric_limits<double>::infinity();
  const Node* best_node = nullptr;
  for (Index i = 0; i < sites_.size(); ++i) {
    const Site& site = sites_[i];
    if (!site.candidate) {
      continue;
    }
    const Node& node = nodes_[i];
    if (!scope.empty() && !node.Provider.empty() && !scope.contains(node.Provider)) {
      continue;
    }
    const double d = haversineFromCosines(lat, lon, cos_lat, site.lat, site.lon, site.cos_lat);
    if (d < best) {
      best = d;
      best_node = &node;
    }
  }
  if (best_node == nullptr) {
    return {};
  }
  return {best_node, best};
}

NearestStation Graph::NearestPresenceNode(double lat, double lon) const {
  return nearest(lat, lon, {});
}

NearestStation Graph::NearestPresenceNodeScoped(std::span<const std::string> providers,
                                                double lat, double lon) const {
  return nearest(lat, lon, providers);
}

}  // namespace korvane::graph
