// The rate limit wrapper: the client is the host of the connection's remote address
// (forwarded-for headers are not trusted, as anyone can send them).
//
// The Telia webhook's forwarder delivers a document again only after a 503 (a 429
// would lose it), so an over-rate post there is answered 503 with an empty body.
#include "internal/server/middleware.hpp"
#include "internal/server/webhook_route.hpp"

namespace korvane::server {

std::string_view ClientHost(std::string_view remote_addr) {
  // "[v6]:port", "v4:port"; an address with no port to split off is used whole.
  if (!remote_addr.empty() && remote_addr.front() == '[') {
    const auto close = remote_addr.find("]:");
    return close == std::string_view::npos ? remote_addr : remote_addr.substr(1, close - 1);
  }
  const auto colon = remote_addr.rfind(':');
  if (colon == std::string_view::npos || remote_addr.find(':') != colon) {
    return remote_addr;
  }
  return remote_addr.substr(0, colon);
}

Handler rateLimitMiddleware(RateLimiter& limiter, Handler next) {
  return [&limiter, next = std::move(next)](Request& r) {
    if (!limiter.Allow(ClientHost(r.remote_addr))) {
      if (r.method == "POST" && r.path == kTeliaWebhookPath) {
        Response res;
        res.status = 503;
        return res;
      }
      return handlers::PlainText(429, "Rate limit exceeded");
    }
    return next(r);
  };
}

}  // namespace korvane::server
