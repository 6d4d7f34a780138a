#pragma once
// The HTTP side of the portal's JSON calls: a doer that carries a session's cookie
// jar on every request (and keeps what the portal sets on its replies), over
// connections that all clients of one session share.

#include <memory>

#include "internal/backend/http.hpp"
#include "internal/core/duration.hpp"
#include "internal/portal/cookie_jar.hpp"

namespace korvane::telia {

// Sends each request with the jar's Cookie header for its address and stores the
// reply's Set-Cookie values in the jar. Redirects are not followed: a portal that
// sends a call elsewhere answers with the redirect's status. Safe for concurrent use.
class JarHTTPClient final : public backend::HTTPDoer {
 public:
  JarHTTPClient(std::shared_ptr<backend::HTTPDoer> transport, std::shared_ptr<CookieJar> jar)
      : transport_(std::move(transport)), jar_(std::move(jar)) {}

  [[nodiscard]] core::Result<backend::HTTPResponse> Do(core::Context& ctx, const backend::HTTPRequest& req) override;

 private:
  std::shared_ptr<backend::HTTPDoer> transport_;
  std::shared_ptr<CookieJar> jar_;
};

// The connections of portal calls, with `timeout` for each whole call (head and
// body). The proxy is HTTPS_PROXY, read now, as the portal login reads it; without
// it calls go direct.
std::shared_ptr<backend::HTTPDoer> NewBFFTransport(core::Duration timeout);

}  // namespace korvane::telia
