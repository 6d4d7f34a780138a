// The nearest-station searches: a scan over the stations with presence and a known
// position, ranked by great-circle distance.
//
// The scan compares the haversine term h rather than the distance: the distance
// 2·atan2(√h, √(1−h)) grows with h, so the least h is the nearest station, and the
// arc-tangent runs once, for the answer. A station whose latitude alone is further
// off than the best so far allows cannot win either (h is at least its latitude
// term), so most stations cost a subtraction, not two sines.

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

// In [0, 1], or NaN for a NaN coordinate. Rounding can take the sum just past 1 for
// antipodal points, where the distance's √(1−h) would then be NaN.
double haversineTerm(double lat1, double lon1, double cos_lat1, double lat2, double lon2, double cos_lat2) {
  const double h = sinSquaredHalf(degToRad(lat2 - lat1)) + cos_lat1 * cos_lat2 * sinSquaredHalf(degToRad(lon2 - lon1));
  return h > 1 ? 1 : h < 0 ? 0 : h;
}

double termToKm(double h) { return 2 * std::atan2(std::sqrt(h), std::sqrt(1 - h)) * kEarthRadiusKm; }

// The latitude difference in degrees beyond which a station's h exceeds `h`, with a
// margin so that rounding never drops a station that could still win.
double latitudeWindow(double h) {
  if (!(h < 1)) {
    return std::numeric_limits<double>::infinity();
  }
  const double degrees = 2 * std::asin(std::sqrt(h)) * 180 / kPi;
  return degrees * (1 + 1e-9) + 1e-9;
}

}  // namespace

double haversineKm(double lat1, double lon1, double lat2, double lon2) {
  return termToKm(haversineTerm(lat1, lon1, std::cos(degToRad(lat1)), lat2, lon2, std::cos(degToRad(lat2))));
}

NearestStation Graph::nearest(double lat, double lon, std::span<const std::string> providers) const {
  const std::unordered_set<std::string_view> scope(providers.begin(), providers.end());
  const double cos_lat = std::cos(degToRad(lat));
  // The latitude bound holds only when both latitudes lie within [-90, 90]: a
  // latitude of 370 is 10 on the sphere, yet 360 degrees off by subtraction. Other
  // values are scanned in full.
  const bool bounded = validLatitude(lat);
  double best_h = std::numeric_limits<double>::infinity();
  double window = best_h;
  const Node* best = nullptr;
  for (const Candidate& c : candidates_) {
    if (bounded && c.valid_lat && std::abs(c.lat - lat) > window) {
      continue;
    }
    const Node& node = nodes_[c.index];
    if (!scope.empty() && !node.Provider.empty() && !scope.contains(node.Provider)) {
      continue;
    }
    const double h = haversineTerm(lat, lon, cos_lat, c.lat, c.lon, c.cos_lat);
    if (h < best_h) {
      best_h = h;
      best = &node;
      window = latitudeWindow(h);
    }
  }
  if (best == nullptr) {
    return {};
  }
  return {best, termToKm(best_h)};
}

NearestStation Graph::NearestPresenceNode(double lat, double lon) const { return nearest(lat, lon, {}); }

NearestStation Graph::NearestPresenceNodeScoped(std::span<const std::string> providers, double lat, double lon) const {
  return nearest(lat, lon, providers);
}

}  // namespace korvane::graph
