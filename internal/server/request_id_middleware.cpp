// Request ids: the caller's own when it sent one (echoed unchanged), else a new UUID.
#include "internal/core/uuid.hpp"
#include "internal/server/middleware.hpp"

namespace korvane::server {

std::string_view GetRequestID(const Request& r) { return r.request_id; }

Handler requestIDMiddleware(Handler next) {
  return [next = std::move(next)](Request& r) {
    std::string id(r.Header("X-Request-ID"));
    if (id.empty()) {
      id = core::NewUUID();
    }
    r.request_id = id;
    Response res = next(r);
    res.headers.Set("X-Request-ID", id);
    return res;
  };
}

}  // namespace korvane::server
