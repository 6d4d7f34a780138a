/*
 * Passes cookies from a shared jar into each request and from each reply back into the jar, and
 * builds the underlying transport with its timeouts and proxy.
 */
#include "internal/portal/bff_http.hpp"

#include <string>

#include "internal/backend/http_client.hpp"
#include "internal/config/environment.hpp"

namespace korvane::telia {

core::Result<backend::HTTPResponse> JarHTTPClient::Do(core::Context& ctx, const backend::HTTPRequest& req) {
  backend::HTTPRequest with_cookies = req;
  if (const auto header = jar_->CookieHeader(req.url); !header.empty()) {
    // A Cookie header set by the caller is kept in front: "a=1" with "b=2" from the jar gives
    // "a=1; b=2".
    const auto own = with_cookies.headers.Get("Cookie");
    with_cookies.headers.Set("Cookie", own.empty() ? header : own + "; " + header);
  }
  auto resp = transport_->Do(ctx, with_cookies);
  // Replies of any status update the jar; a failed call does not.
  if (resp) {
    if (const auto* values = resp->headers.Values("Set-Cookie")) jar_->SetFromHeaders(req.url, *values);
  }
  return resp;
}

std::shared_ptr<backend::HTTPDoer> NewBFFTransport(core::Duration timeout) {
  backend::HTTPClientOptions o;
  o.timeout = timeout;
  o.response_header_timeout = timeout;
  const std::string proxy = config::HTTPSProxy();
  o.proxy = proxy.empty() ? backend::ProxySetting::Direct() : backend::ProxySetting::Through(proxy);
  return std::make_shared<backend::HTTPClient>(std::move(o));
}

}  // namespace korvane::telia
