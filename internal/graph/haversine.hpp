#pragma once
// Great-circle distance on a sphere of the earth's mean radius: the distance the
// nearest-station searches rank by. Module-internal; in a header of its own so the
// tests can check it against known distances.

namespace korvane::graph {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kEarthRadiusKm = 6371;

inline double degToRad(double degrees) { return degrees * kPi / 180; }

// Within [-90, 90]; false for NaN.
inline bool validLatitude(double degrees) { return degrees >= -90 && degrees <= 90; }

// Kilometres between two WGS84 points given in degrees.
double haversineKm(double lat1, double lon1, double lat2, double lon2);

}  // namespace korvane::graph
