// The last line of defence of a request: whatever a handler throws is logged and
// answered with the plain 500, and the server keeps serving.
#include <exception>

#include "internal/logging/logging.hpp"
#include "internal/server/middleware.hpp"

namespace korvane::server {
namespace {

Response recovered(const Request& r, std::string_view what) {
  logging::WithField("panic", what).WithField("path", r.path).Error("Panic recovered");
  Response res = handlers::PlainText(500, "Internal Server Error");
  // What the wrappers below had set on the way in (security, CORS) before the fault.
  const auto carry = [&res](const handlers::Headers& set) {
    for (const auto& field : set.All()) {
      if (!res.headers.Has(field.first)) {
        res.headers.Add(field);
      }
    }
  };
  for (const handlers::Headers* set : r.fixed_response_headers) {
    carry(*set);
  }
  carry(r.response_headers);
  return res;
}

}  // namespace

Handler recoveryMiddleware(Handler next) {
  return [next = std::move(next)](Request& r) {
    try {
      return next(r);
    } catch (const std::exception& e) {
      return recovered(r, e.what());
    } catch (...) {
      return recovered(r, "unknown fault");
    }
  };
}

}  // namespace korvane::server
