#pragma once
// The six wrappers every request passes before the router, outermost first:
// request id, logging and metrics, fault recovery, rate limit, security headers, CORS.
// Each knows nothing of the others; BuildRequestChain builds them into one chain.

#include <set>
#include <string>
#include <string_view>

#include "internal/server/handler.hpp"
#include "internal/server/rate_limiter.hpp"

namespace korvane::server {

// The endpoint label of requests no route took: one fixed series, however many
// different paths clients send.
inline constexpr std::string_view kUnmatchedEndpoint = "unmatched";
// The method label of requests whose method is not a standard one.
inline constexpr std::string_view kOtherMethod = "OTHER";

// X-Request-ID from the request, or a new random UUID; echoed on every answer and
// kept on the request for the log lines.
Handler requestIDMiddleware(Handler next);
// Counts and times the request under its route pattern and logs "HTTP request".
Handler loggingMiddleware(Handler next);
// A fault below becomes the plain 500 "Internal Server Error"; the server goes on.
Handler recoveryMiddleware(Handler next);
// One token per request from the client address's bucket; none left: plain 429.
Handler rateLimitMiddleware(RateLimiter& limiter, Handler next);
// The fixed security headers on every answer below the rate limit.
Handler securityHeadersMiddleware(Handler next);

struct CORSRules {
  // Any origin, answered with "*" and no credentials.
  bool allow_all = false;
  // Origins echoed with credentials allowed (exact, case-sensitive).
  std::set<std::string, std::less<>> origins;
};
// From the configured list: "*" anywhere makes allow-all; the entries before it
// form the origin set.
CORSRules BuildCORSRules(const std::vector<std::string>& configured);
// CORS headers on every answer; OPTIONS is answered 204 here, on any path.
Handler corsMiddleware(const CORSRules& rules, Handler next);

// The six wrappers around `router` in their order: request id, logging and metrics,
// recovery, rate limit, security headers, CORS.
Handler BuildRequestChain(RateLimiter& limiter, const CORSRules& cors, Handler router);
// The chain of a request refused before routing because its body is over the cap:
// the same wrappers, then the plain 413 in place of the router.
Handler BuildTooLargeChain(RateLimiter& limiter, const CORSRules& cors);

// The request id the chain attached; empty when none.
std::string_view GetRequestID(const Request& r);

// The client key of a remote address: its host, or the whole address when it has no
// port to split off.
std::string_view ClientHost(std::string_view remote_addr);

}  // namespace korvane::server
