#pragma once
// An HTTPDoer that records every supplier call it passes on: a fresh correlation
// id per call, the request with its body before sending, then the response with
// its body (or the failure) and how long the call took to answer.
//
// It holds no mutable state and may be used by any number of tasks at once. The
// loggers run synchronously in the caller's task; their errors are ignored, so
// logging never changes what the caller gets back.

#include <memory>
#include <string>
#include <string_view>

#include "internal/backend/api_logger.hpp"
#include "internal/backend/http.hpp"

namespace korvane::backend {

class LoggingHTTPClient final : public HTTPDoer {
 public:
  // Borrows both; each must outlive this client. `backend` names the client in
  // every record ("cesar2", "telia").
  LoggingHTTPClient(HTTPDoer& inner, APILogger& logger, std::string backend)
      : inner_(inner), logger_(logger), backend_(std::move(backend)) {}

  // DoWithAPIName with the API name extractAPIName derives from the URL's path.
  [[nodiscard]] core::Result<HTTPResponse> Do(core::Context& ctx, const HTTPRequest& req) override;

  // The logged exchange. The response carries the call's correlation id. The
  // recorded duration runs to the arrival of the response head, not the end of
  // the body.
  [[nodiscard]] core::Result<HTTPResponse> DoWithAPIName(core::Context& ctx, const HTTPRequest& req,
                                                         std::string_view api_name);

 private:
  HTTPDoer& inner_;
  APILogger& logger_;
  std::string backend_;
};

std::unique_ptr<LoggingHTTPClient> NewLoggingHTTPClient(HTTPDoer& inner, APILogger& logger, std::string backend);

// The path of a URL ("/a/b" of "https://h/a/b?q"); empty when it has none.
std::string_view urlPath(std::string_view url);

// "/dpwholesale/org" gives "dpwholesale_org", "/api/v1/orders" gives "orders":
// one leading "/" dropped, cut at "?", "/" turned into "_", then a leading "api_",
// "v1_" and "v2_" each dropped once in that order, at most 100 bytes kept.
std::string extractAPIName(std::string_view path);

// A copy with the values of credential headers (Authorization, Proxy-Authorization,
// Cookie, Set-Cookie, X-API-Key, API-Key, in any letter case) replaced by the one
// value "[REDACTED]".
Headers sanitizeHeaders(const Headers& headers);

// The headers a request goes out with, masked as sanitizeHeaders does. Credentials
// given to the HTTP client rather than as a header (basic or bearer) go out as an
// Authorization header too, so they are listed as one, with "[REDACTED]".
Headers sanitizedRequestHeaders(const HTTPRequest& req);

// SHA-256 of the bytes as 64 lower-case hex digits; empty for no bytes.
std::string hashBody(std::string_view body);

}  // namespace korvane::backend
