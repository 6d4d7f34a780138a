#pragma once
// The outbound proxy of the portal login: the address the browser is given and the
// credentials it answers the proxy's challenges with. The credentials never go on
// the browser's command line (where every local user can read them); they are
// answered through the protocol, and only to challenges that come from the proxy.

#include <string>
#include <string_view>

#include "internal/browser/connection.hpp"
#include "internal/browser/tab.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

struct ProxyAuth {
  std::string Address;  // without credentials; empty: no proxy
  std::string Username;
  std::string Password;
};

// HTTPS_PROXY as the login uses it. Surrounding blanks are trimmed; empty text means
// no proxy. Text without a scheme is read as an http address, so that credentials
// in "user:pass@proxy:3128" are split off too. The address comes back as
// "scheme://host[:port]"; text that does not parse as an address comes back trimmed
// with no credentials.
ProxyAuth parseProxyAuth(std::string_view text);

// Makes the tab answer proxy authentication with these credentials: every request
// is paused and continued unchanged, a challenge from the proxy is answered with the
// credentials, and a challenge from any other server (a site's own 401) is refused
// without them. The answers are sent from the event as it arrives and their failures
// are ignored. Interception lasts as long as the returned subscription.
[[nodiscard]] core::Result<browser::Connection::Subscription> enableProxyAuth(core::Context& ctx, browser::Tab& tab,
                                                                              const std::string& username,
                                                                              const std::string& password);

}  // namespace korvane::telia
