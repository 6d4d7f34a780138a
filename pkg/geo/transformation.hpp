#pragma once
// One lazily created PROJ transformation from a projected grid to WGS84. Creation
// runs once (its error is kept and never retried); transforms are serialised on the
// object's own PROJ context, which PROJ does not allow two threads to share.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pkg/geo/geo.hpp"

namespace korvane::geo {

class Transformation {
 public:
  // `grid_crs` such as "EPSG:3006"; the transformation goes from "EPSG:4326" to it
  // and is run inverse, in the authority's axis order (northing, easting in;
  // latitude, longitude out).
  explicit Transformation(std::string grid_crs);
  ~Transformation();
  Transformation(const Transformation&) = delete;
  Transformation& operator=(const Transformation&) = delete;

  [[nodiscard]] core::Result<LatLon> ToWGS84(double northing, double easting);

 private:
  void create();

  std::string grid_crs_;
  std::once_flag once_;
  struct Proj;
  // Set by create(); guarded by mu_ for transforms (and the messages PROJ logs then).
  std::unique_ptr<Proj> proj_;
  std::optional<core::Error> create_error_;
  std::mutex mu_;
};

}  // namespace korvane::geo
