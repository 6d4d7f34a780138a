// One log line and two metric updates per request, after the answer is known. The
// endpoint label is the route pattern, not the raw path, and the method label a
// standard method or "OTHER": raw values would let any client create series
// without bound.
#include <chrono>
#include <span>
#include <string>

#include "internal/logging/logging.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/server/middleware.hpp"

namespace korvane::server {
namespace {

constexpr std::string_view kStandardMethods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                 "CONNECT", "OPTIONS", "TRACE", "PATCH"};

std::string_view methodLabel(std::string_view method) {
  for (const auto m : kStandardMethods) {
    if (m == method) {
      return m;
    }
  }
  return kOtherMethod;
}

}  // namespace

Handler loggingMiddleware(Handler next) {
  return [next = std::move(next)](Request& r) {
    const auto start = std::chrono::steady_clock::now();
    Response res = next(r);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const std::string status = std::to_string(res.status);
    const std::string_view endpoint = r.route_pattern.empty() ? kUnmatchedEndpoint : std::string_view(r.route_pattern);
    const std::string_view method = methodLabel(r.method);
    metrics::HTTPRequestsTotal.Inc(method, endpoint, status);
    metrics::HTTPRequestDuration.Observe(std::chrono::duration<double>(elapsed).count(), method, endpoint);

    auto& logger = logging::Get();
    if (logger.Enabled(logging::Level::Info)) {
      // Fields by reference, no map: this line is written for every request.
      const std::string_view id = GetRequestID(r);
      const logging::FieldRef fields[] = {
          {"method", std::string_view(r.method)},
          {"path", std::string_view(r.path)},
          {"status", static_cast<std::int64_t>(res.status)},
          {"duration", static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())},
          {"ip", std::string_view(r.remote_addr)},
          {"request_id", id},
      };
      logger.WriteRefs(logging::Level::Info, "HTTP request", std::span(fields).first(id.empty() ? 5 : 6));
    }
    return res;
  };
}

}  // namespace korvane::server
