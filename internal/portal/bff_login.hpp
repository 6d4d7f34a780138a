#pragma once
// Login to Telia's wholesale web portal. The portal answers its JSON interfaces only
// to a browser session that logged in through Telia's identity provider, so the login
// walks those pages in a headless browser as a user would (accept, "Logga in", the
// identity provider's form, the dashboard) and returns the browser's cookies, which
// then authenticate plain HTTP calls.
//
// Each call starts its own browser with a fresh profile and ends it (process group and
// profile) before returning, whatever the outcome. A login takes tens of seconds:
// callers keep the cookies and log in again only when the portal refuses them.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/browser/cookie.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

// The portal's home page; its JSON interfaces lie below it and the page after a
// successful login is bffBaseURL + "/dashboard".
inline constexpr std::string_view bffBaseURL = "https://wholesale.telia.se/twf";
// The identity provider: a page is on it when its host is this host or a subdomain.
inline constexpr std::string_view bffIDPHost = "idp.telia.se";
// Hosts the browser reaches directly even with a proxy: static content, fonts and
// programming interfaces of other sites that the portal's pages load.
inline constexpr std::string_view bffProxyBypassList =
    "*.googleapis.com;*.gstatic.com;*.googletagmanager.com;*.google-analytics.com";

struct BFFAuthConfig {
  std::string Username;
  std::string Password;
  bool Headless = true;     // run the browser without a window
  std::string SessionFile;  // path of the session file; not used by the login itself
};

// The fixed values a login runs with. The program always uses the defaults; tests
// point them at fake peers and shorten the waits.
struct BFFLoginSetup {
  std::string base_url{bffBaseURL};
  std::string idp_host{bffIDPHost};
  // Credentials are typed only into pages served over https from the identity
  // provider (tests serve plain http on loopback).
  bool idp_https_only = true;
  std::string proxy_bypass_list{bffProxyBypassList};
  std::string browser_executable = "chromium";

  // The whole login, the browser's start and close included.
  std::chrono::milliseconds limit = std::chrono::seconds(120);
  std::chrono::milliseconds settle_after_load = std::chrono::seconds(10);
  std::chrono::milliseconds after_consent = std::chrono::seconds(1);
  std::chrono::milliseconds between_login_clicks = std::chrono::seconds(3);
  std::chrono::milliseconds dashboard_wait = std::chrono::seconds(30);
  std::chrono::milliseconds url_poll = std::chrono::milliseconds(500);
};

// Logs in and returns the cookies the browser holds for the dashboard page (name,
// value, domain, path, secure flag), in the browser's order. Reads HTTPS_PROXY (proxy
// and its credentials) and BFF_DEBUG_CHROME (browser output to standard error) at
// each call. Bounded by `ctx` and by 120 seconds, the browser's start and close included.
// Errors name the step that failed (a browser that died mid-login as "browser
// connection closed"); none carries a password or an address's query.
[[nodiscard]] core::Result<std::vector<browser::Cookie>> LoginBFF(core::Context& ctx, const BFFAuthConfig& cfg);

// LoginBFF with the given fixed values instead of the program's own.
[[nodiscard]] core::Result<std::vector<browser::Cookie>> LoginBFFWith(core::Context& ctx, const BFFAuthConfig& cfg,
                                                                      const BFFLoginSetup& setup);

}  // namespace korvane::telia
