#pragma once
// Single points from the Swedish national grids to WGS84: SWEREF99 TM (EPSG:3006), in
// which CESAR2 reports node positions, and RT90 2.5 gon V (EPSG:3021), in which
// Telia's AF34 data gives positions.
//
// Input is (northing, easting) in metres, output (latitude, longitude) in degrees,
// latitude first. Points outside the plausible Swedish range, and NaN or infinite
// values, are errors. The transformations are created on first use, once per
// process, and calls from any number of threads are safe.

#include "internal/core/error.hpp"

namespace korvane::geo {

struct LatLon {
  double latitude = 0;
  double longitude = 0;
};

inline constexpr core::ErrorCode kProjInitFailed{"failed to initialize PROJ context"};
inline constexpr core::ErrorCode kTransformFailed{"coordinate transformation failed"};

[[nodiscard]] core::Result<LatLon> SWEREF99TMToWGS84(double northing, double easting);
[[nodiscard]] core::Result<LatLon> RT90ToWGS84(double northing, double easting);

}  // namespace korvane::geo
