/*
 * Builds the nested handlers that each request passes through, from a list of wrappers and a final
 * handler. Ordinary and oversized requests share the same wrappers and differ only in what stands
 * at the end.
 */
#include "internal/server/handler.hpp"

#include "internal/server/middleware.hpp"

namespace korvane::server {

Handler Chain(const std::vector<Middleware>& wrappers, Handler terminal) {
  Handler h = std::move(terminal);
  // Wraps from the last to the first, so {A, B} gives A(B(terminal)).
  for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) {
    h = (*it)(std::move(h));
  }
  return h;
}

// `limiter` is held by reference and must outlive the chain; `cors` is copied. Rate limiting sits
// outside CORS, so preflights pass through it too.
Handler BuildRequestChain(RateLimiter& limiter, const CORSRules& cors, Handler router) {
  return Chain({
                   requestIDMiddleware,
                   loggingMiddleware,
                   recoveryMiddleware,
                   [&limiter](Handler next) { return rateLimitMiddleware(limiter, std::move(next)); },
                   securityHeadersMiddleware,
                   [cors](Handler next) { return corsMiddleware(cors, std::move(next)); },
               },
               std::move(router));
}

Handler BuildTooLargeChain(RateLimiter& limiter, const CORSRules& cors) {
  return BuildRequestChain(limiter, cors,
                           [](Request&) { return handlers::PlainText(413, "Request Entity Too Large"); });
}

}  // namespace korvane::server
