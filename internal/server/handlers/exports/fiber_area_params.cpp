/*
 * Turns the query string of a fibre-area request into a storage query in two steps.
 * parseFiberAreaParams reads and checks the texts, stopping at the first bad one, and
 * fiberAreaQueryOf then converts the point if it was given in SWEREF 99 TM. Both steps report
 * failure as an error value whose text names the parameter or the conversion that failed.
 */
#include "internal/server/handlers/exports/fiber_area_params.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "internal/core/text.hpp"
#include "pkg/geo/geo.hpp"

namespace korvane::handlers {
namespace {

constexpr int kCRSWGS84 = 4326;
constexpr int kCRSSWEREF99TM = 3006;

// A decimal number, whole text, with an optional sign; NaN and infinities are no
// coordinate.
bool parseDecimal(std::string_view text, double& out) {
  // from_chars takes a minus sign but no plus sign.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') {
    // "+59.3" is read as 59.3. "+-5" keeps its plus sign and so is refused below; stripping it
    // would let "-5" through.
    text.remove_prefix(1);
  }
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, out);
  // The stop check refuses trailing text: "59,33" parses as 59 and stops at the comma. The finite
  // check is needed because from_chars accepts "inf" and "nan".
  return ec == std::errc() && stop == end && std::isfinite(out);
}

core::Status readCoordinate(const Request& r, std::string_view name, double& out) {
  const std::string_view text = r.Query(name);
  if (text.empty()) {
    return core::Fail(core::Errorf("{} is required", name));
  }
  if (!parseDecimal(text, out)) {
    return core::Fail(core::Errorf("{}: must be a valid number", name));
  }
  return {};
}

// Keeps query order, duplicates and empty values.
std::vector<std::string> allValues(const Request& r, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : r.query) {
    if (key == name) {
      values.push_back(value);
    }
  }
  return values;
}

}  // namespace

core::Result<fiberAreaParams> parseFiberAreaParams(const Request& r) {
  fiberAreaParams p;
  if (auto st = readCoordinate(r, "lat", p.Lat); !st) {
    return core::Fail(std::move(st.error()));
  }
  if (auto st = readCoordinate(r, "lon", p.Lon); !st) {
    return core::Fail(std::move(st.error()));
  }
  // An empty value counts as absent, so "radius=" keeps the default 0.
  if (const std::string_view text = r.Query("radius"); !text.empty()) {
    auto radius = core::ParseInt64(text);
    if (!radius) {
      return core::Fail(core::Error("radius: must be a valid integer"));
    }
    if (*radius < 0) {
      return core::Fail(core::Error("radius: must be >= 0"));
    }
    p.Radius = *radius;
  }
  if (const std::string_view text = r.Query("crs"); !text.empty()) {
    auto crs = core::ParseInt64(text);
    if (!crs) {
      return core::Fail(core::Error("crs: must be a valid integer"));
    }
    // Compared while still 64 bits wide: 4294971622 is refused here, whereas narrowing first could
    // turn it into 4326.
    if (*crs != kCRSWGS84 && *crs != kCRSSWEREF99TM) {
      return core::Fail(core::Error("crs: must be 4326 or 3006"));
    }
    p.CRS = static_cast<int>(*crs);
  }
  p.Sources = allValues(r, "source");
  p.AreaTypes = allValues(r, "area_type");
  return p;
}

core::Result<storage::FiberAreaQuery> fiberAreaQueryOf(const fiberAreaParams& p) {
  storage::FiberAreaQuery q{
      .Lat = p.Lat, .Lon = p.Lon, .RadiusM = p.Radius, .Sources = p.Sources, .AreaTypes = p.AreaTypes};
  if (p.CRS == kCRSSWEREF99TM) {
    auto wgs = geo::SWEREF99TMToWGS84(p.Lat, p.Lon);
    if (!wgs) {
      return core::Fail(core::Errorf("coordinate conversion failed: {}", wgs.error().Message()));
    }
    q.Lat = wgs->latitude;
    q.Lon = wgs->longitude;
  }
  return q;
}

}  // namespace korvane::handlers
