// The Telia Wholesale Fiber result of a located query: the TWF price zone at the
// point, then NTP pricing from the address's AF34 cache row or a zone estimate
// from the price list, with transport from the zone's access-point station.
//
// Until the TWF result is built here, no query gets one: every query is answered
// from the CESAR2 cache alone.
#include "internal/server/handlers/availability_handler.hpp"

namespace korvane::handlers {

std::optional<ProviderResult> AvailabilityHandler::resolveTWF(core::Context&, bool, double, double,
                                                              const AvailabilityQuery&) {
  return std::nullopt;
}

}  // namespace korvane::handlers
