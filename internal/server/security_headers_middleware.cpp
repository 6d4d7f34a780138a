// Fixed security headers, set on the way in: an answer made above us for a fault
// below (the recovery's 500) carries them too. A handler that sets one of them
// itself keeps its own value.
#include <array>
#include <utility>

#include "internal/server/middleware.hpp"

namespace korvane::server {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSecurityHeaders{{
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"X-XSS-Protection", "1; mode=block"},
    {"Strict-Transport-Security", "max-age=31536000; includeSubDomains"},
    {"Content-Security-Policy", "default-src 'self'"},
}};

}  // namespace

Handler securityHeadersMiddleware(Handler next) {
  handlers::Headers fixed;
  for (const auto& [name, value] : kSecurityHeaders) {
    fixed.SetStatic(name, value);
  }
  return [fixed = std::move(fixed), next = std::move(next)](Request& r) {
    r.fixed_response_headers.push_back(&fixed);
    Response res = next(r);
    for (const auto& [name, value] : kSecurityHeaders) {
      if (!res.headers.Has(name)) {
        res.headers.AddStatic(name, value);
      }
    }
    return res;
  };
}

}  // namespace korvane::server
