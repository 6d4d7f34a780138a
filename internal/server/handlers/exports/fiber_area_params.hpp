#pragma once
// The query of the fibre-area endpoints: a point in WGS84 or SWEREF 99 TM, a radius
// and optional source and area-type lists.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/server/handlers/request.hpp"
#include "internal/storage/fiber_area_rows.hpp"

namespace korvane::handlers {

struct fiberAreaParams {
  double Lat = 0;           // the northing with CRS 3006
  double Lon = 0;           // the easting with CRS 3006
  std::int64_t Radius = 0;  // metres
  std::vector<std::string> Sources;
  std::vector<std::string> AreaTypes;
  int CRS = 4326;
};

// Reads lat, lon (required decimal numbers), radius (an integer, 0 or more, default
// 0), crs (4326 or 3006, default 4326) and every value of the repeatable `source`
// and `area_type`, in that order. The first failure is an error whose text is the
// client's message ("lat is required", "radius: must be >= 0", ...).
[[nodiscard]] core::Result<fiberAreaParams> parseFiberAreaParams(const Request& r);

// The storage query for the parameters, the point converted to WGS84 when it is
// given in SWEREF 99 TM. Error: "coordinate conversion failed: ..." (the client's
// message).
[[nodiscard]] core::Result<storage::FiberAreaQuery> fiberAreaQueryOf(const fiberAreaParams& p);

}  // namespace korvane::handlers
