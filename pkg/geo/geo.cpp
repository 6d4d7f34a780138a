#include "pkg/geo/geo.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "pkg/geo/transformation.hpp"

namespace korvane::geo {
namespace {

constexpr double kMinNorthing = 6100000;
constexpr double kMaxNorthing = 7700000;

// "%f": six decimals, and the words a C-style formatter gives for non-finite values.
std::string sixDecimals(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.6f}", v);
}

// NaN compares false with everything, so the checks ask "inside?" rather than
// "outside?", and non-finite input lands in the error branch.
bool inside(double v, double lo, double hi) { return v >= lo && v <= hi; }

core::Status checkNorthing(double northing) {
  if (!inside(northing, kMinNorthing, kMaxNorthing)) {
    return core::Fail(
        core::Errorf("northing out of Swedish range: {} (expected 6100000-7700000)", sixDecimals(northing)));
  }
  return {};
}

Transformation& sweref99tm() {
  static Transformation t("EPSG:3006");
  return t;
}

Transformation& rt90() {
  static Transformation t("EPSG:3021");
  return t;
}

}  // namespace

core::Result<LatLon> SWEREF99TMToWGS84(double northing, double easting) {
  if (auto ok = checkNorthing(northing); !ok) {
    return core::Fail(ok.error());
  }
  if (!inside(easting, 200000, 1000000)) {
    return core::Fail(core::Errorf("easting out of Swedish range: {} (expected 200000-1000000)", sixDecimals(easting)));
  }
  return sweref99tm().ToWGS84(northing, easting);
}

core::Result<LatLon> RT90ToWGS84(double northing, double easting) {
  if (auto ok = checkNorthing(northing); !ok) {
    return core::Fail(ok.error());
  }
  if (!inside(easting, 1200000, 1900000)) {
    return core::Fail(core::Errorf("easting out of RT90 range: {} (expected 1200000-1900000)", sixDecimals(easting)));
  }
  return rt90().ToWGS84(northing, easting);
}

}  // namespace korvane::geo
