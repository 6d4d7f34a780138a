// Location resolution: a query becomes the cached CESAR2 nodes that match it and
// the WGS84 coordinates every later step uses, falling back from an exact to a
// street match for addresses, and from the query's own coordinates to the first
// node's and then to the RT90 position the AF34 cache keeps for the address.
#include "internal/server/handlers/availability/availability_handler.hpp"

#include "internal/logging/logging.hpp"
#include "internal/server/handlers/street_address.hpp"
#include "pkg/geo/geo.hpp"

namespace korvane::handlers {
namespace {

// A point query looks this far (metres) for at most this many nodes.
constexpr std::int64_t kNearbyRadiusM = 500;
constexpr std::int64_t kNearbyLimit = 10;

bool unknown(double lat, double lon) { return lat == 0 || lon == 0; }

}  // namespace

bool sameStreetName(std::string_view street, const storage::AvailabilityNode& node) {
  return normStreet(splitStreetNumber(node.Street).street) == normStreet(street);
}

Location AvailabilityHandler::resolveLocation(core::Context& ctx, const AvailabilityQuery& q) {
  Location loc;
  loc.Lat = q.Lat;
  loc.Lon = q.Lon;
  loc.Match = std::string(kMatchExact);

  core::Result<std::vector<storage::AvailabilityNode>> found{std::vector<storage::AvailabilityNode>{}};
  if (q.Type == kQueryPoint) {
    loc.Match = std::string(kMatchNearbyPoint);
    found = store_.FindNearestNodes(ctx, q.Lat, q.Lon, kNearbyRadiusM, kNearbyLimit);
  } else if (q.Type == kQueryAddress) {
    found = store_.FindNodeByExactAddress(ctx, q.Value, q.PostalCode);
    if (found && found->empty()) {
      // Only a street name with a letter is worth a prefix search: "12" alone
      // would match every street beginning with those digits.
      const StreetNumber parts = splitStreetNumber(q.Value);
      if (hasAlpha(parts.street)) {
        loc.Match = std::string(kMatchStreet);
        found = store_.FindNodesByAddress(ctx, parts.street, q.PostalCode);
        if (found) {
          // The prefix search also finds "Storgatans väg" for "Storgatan".
          std::erase_if(*found, [&](const storage::AvailabilityNode& n) { return !sameStreetName(parts.street, n); });
        }
      }
    }
  } else if (q.Type == kQueryProperty) {
    found = store_.FindNodesByProperty(ctx, q.Value, q.City);
  }
  if (!found) {
    logging::WithField("error", found.error()).Error("Failed to resolve location");
    return loc;
  }
  loc.Nodes = std::move(*found);

  if (unknown(loc.Lat, loc.Lon) && !loc.Nodes.empty()) {
    loc.Lat = loc.Nodes.front().Latitude;
    loc.Lon = loc.Nodes.front().Longitude;
  }
  if (unknown(loc.Lat, loc.Lon) && q.Type == kQueryAddress && af34Store_ != nullptr) {
    const StreetNumber parts = splitStreetNumber(q.Value);
    // Without a city the postal code stands in for it.
    const std::string& city = q.City.empty() ? q.PostalCode : q.City;
    if (!parts.street.empty() && !city.empty()) {
      auto row = af34Store_->LookupByAddress(ctx, city, parts.street, parts.number, parts.entrance);
      if (!row) {
        logging::WithField("error", row.error()).Warn("AF34 cache coordinate fallback failed");
      } else if (*row && (*row)->CoordX != 0 && (*row)->CoordY != 0) {
        // Telia's X is the RT90 northing, Y the easting. A negative-cache row
        // has neither and changes nothing.
        auto at = geo::RT90ToWGS84(static_cast<double>((*row)->CoordX), static_cast<double>((*row)->CoordY));
        if (at) {
          loc.Lat = at->latitude;
          loc.Lon = at->longitude;
        }
      }
    }
  }
  return loc;
}

}  // namespace korvane::handlers
