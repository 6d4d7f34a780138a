// Request ids: the caller's own when it sent one (echoed unchanged), else a new UUID.
#include "internal/core/uuid.hpp"
#include "internal/server/middleware.hpp"

namespace korvane::server {

std::string_view GetRequestID(const Request& r) { return r.request_id; }

Handler requestIDMiddleware(Handler next) {
  return [next = std::move(next)](Request& r) {
    r.request_id = r.Header("X-Request-ID");
    if (r.request_id.empty()) {
      r.request_id = core::NewUUID();
    }
    Response res = next(r);
    res.headers.Set("X-Request-ID", r.request_id);
    return res;
  };
}

}  // namespace korvane::server
