/*
 * Splits the proxy setting into an address and credentials, and answers the browser's proxy
 * challenges through its Fetch events. The credentials that parseProxyAuth separates are the ones
 * enableProxyAuth needs for its event handler.
 */
#include "internal/portal/bff_proxy.hpp"

#include <nlohmann/json.hpp>

#include "internal/core/text.hpp"
#include "internal/portal/bff_url.hpp"

namespace korvane::telia {

ProxyAuth parseProxyAuth(std::string_view text) {
  const auto trimmed = core::TrimSpace(text);
  if (trimmed.empty()) {
    return {};
  }
  std::string full(trimmed);
  if (full.find("://") == std::string::npos) {
    full = "http://" + full;
  }
  auto url = parseURL(full);
  if (!url) {
    // This text may still hold credentials; bffLaunchOptions refuses it when it contains "@".
    return ProxyAuth{std::string(trimmed), "", ""};
  }
  if (!url->has_user) {
    return ProxyAuth{urlOrigin(*url), "", ""};
  }
  return ProxyAuth{urlOrigin(*url), url->user, url->password};
}

core::Result<browser::Connection::Subscription> enableProxyAuth(core::Context& ctx, browser::Tab& tab,
                                                                const std::string& username,
                                                                const std::string& password) {
  using nlohmann::json;
  // The handler keeps this raw pointer, so the tab must outlive the subscription; the credentials
  // are captured by copy.
  browser::Tab* target = &tab;
  // Runs on the connection's reader thread: the answers are posted, never awaited.
  auto sub = tab.Subscribe([target, username, password](const browser::Event& e) {
    const auto id = e.params.find("requestId");
    if (id == e.params.end() || !id->is_string()) return;
    if (e.method == "Fetch.requestPaused") {
      // A paused request waits until it is continued, so leaving one unanswered would stall the
      // page.
      target->Post("Fetch.continueRequest", json{{"requestId", *id}});
      return;
    }
    if (e.method != "Fetch.authRequired") return;
    std::string source;
    if (auto ch = e.params.find("authChallenge"); ch != e.params.end() && ch->is_object()) {
      // A challenge without a source leaves this empty and is therefore cancelled, not given the
      // credentials.
      source = ch->value("source", std::string());
    }
    json answer = source == "Proxy"
                      ? json{{"response", "ProvideCredentials"}, {"username", username}, {"password", password}}
                      : json{{"response", "CancelAuth"}};
    target->Post("Fetch.continueWithAuth", json{{"requestId", *id}, {"authChallengeResponse", answer}});
  });
  // Enabled only after subscribing, so that no request is paused before the handler can answer it.
  auto enabled = tab.Call(ctx, "Fetch.enable", json{{"handleAuthRequests", true}});
  if (!enabled) {
    return core::Fail(enabled.error());
  }
  return sub;
}

}  // namespace korvane::telia
