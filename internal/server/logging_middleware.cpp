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

// One line and the two updates for an answer; `status` is what went out (0: no
// status line did), `whole` whether the whole answer did.
void record(const Request& r, int status, bool whole, std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string status_label = std::to_string(status);
  const std::string_view endpoint = r.route_pattern.empty() ? kUnmatchedEndpoint : std::string_view(r.route_pattern);
  const std::string_view method = methodLabel(r.method);
  metrics::HTTPRequestsTotal.Inc(method, endpoint, status_label);
  metrics::HTTPRequestDuration.Observe(std::chrono::duration<double>(elapsed).count(), method, endpoint);

  auto& logger = logging::Get();
  if (logger.Enabled(logging::Level::Info)) {
    // Fields by reference, no map: this line is written for every request.
    const std::string_view id = GetRequestID(r);
    logging::FieldRef fields[] = {
        {"method", std::string_view(r.method)},
        {"path", std::string_view(r.path)},
        {"status", static_cast<std::int64_t>(status)},
        {"duration", static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())},
        {"ip", std::string_view(r.remote_addr)},
        {"request_id", id},
        {"write_failed", true},
    };
    std::size_t n = 5;
    if (!id.empty()) {
      ++n;
    }
    if (!whole) {
      fields[n++] = fields[6];
    }
    logger.WriteRefs(logging::Level::Info, "HTTP request", std::span(fields).first(n));
  }
}

}  // namespace

Handler loggingMiddleware(Handler next) {
  return [next = std::move(next)](Request& r) {
    const auto start = std::chrono::steady_clock::now();
    Response res = next(r);
    // Behind a listener the record waits for the answer to be written: an answer
    // that never went out is not logged or counted as the status it would have had.
    if (r.reports_delivery) {
      r.after_answer = [start](const Request& req, int status, bool whole) { record(req, status, whole, start); };
    } else {
      record(r, res.status, true, start);
    }
    return res;
  };
}

}  // namespace korvane::server
