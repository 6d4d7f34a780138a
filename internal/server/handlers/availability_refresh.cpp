// The asynchronous Ability refresh of a TWF result: reuse of a stored quote that
// is young enough, or a background Ability exchange whose outcome is posted to the
// caller's callback URL.
//
// Until the exchange is built here, a refresh leaves the result as it is (no
// live_confirmation), exactly as without a Telia client.
#include "internal/server/handlers/availability_handler.hpp"

namespace korvane::handlers {

void AvailabilityHandler::maybeQueueTWFRefresh(core::Context&, ProviderResult&, std::string_view, std::int64_t,
                                               const AvailabilityQuery&) {}

}  // namespace korvane::handlers
