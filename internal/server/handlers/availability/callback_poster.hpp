#pragma once
// Posting the outcome of an asynchronous Ability refresh to the caller's callback
// URL: the body as compact JSON, signed with HMAC-SHA256 when a secret is set, one
// attempt and, after a transport error or a status of 500 or more, one more after
// the retry delay. Nothing is reported back; outcomes are logged, with the URL
// reduced to scheme, host, port and path.
//
// Every hop (the first and each redirect) goes through the callback URL guard and
// connects to the address the guard vetted. A refused URL is logged once at error
// level ("callback URL refused", with the reason) and not tried again.
//
// Safe for concurrent use: the settings are fixed and the HTTP client is shared.

#include <chrono>
#include <string>
#include <string_view>

#include "internal/backend/http_client.hpp"
#include "internal/core/context.hpp"
#include "internal/server/handlers/availability/availability_callback.hpp"
#include "internal/server/handlers/availability/callback_url_guard.hpp"

namespace korvane::handlers {

// The HTTP time-out of one attempt, redirects included.
inline constexpr std::chrono::seconds kCallbackHTTPTimeout{30};
// Redirects followed per attempt.
inline constexpr int kCallbackMaxRedirects = 10;

struct CallbackPosterSettings {
  // Key of the signature; empty sends callbacks unsigned.
  std::string secret;
  std::chrono::nanoseconds retry_delay = std::chrono::seconds(30);
  // Development mode: a receiver on the same host is normal there.
  bool allow_loopback = false;
  std::chrono::nanoseconds http_timeout = kCallbackHTTPTimeout;
};

// "sha256=" and the 64 lower-case hex digits of HMAC-SHA256 over exactly `body`,
// keyed with `secret`; empty for an empty secret.
std::string signWebhookBody(std::string_view body, std::string_view secret);

// The payload as posted: compact JSON without a trailing line feed, with <, > and
// & escaped.
std::string EncodeCallbackBody(const FiberAvailabilityCallback& payload);

class CallbackPoster {
 public:
  explicit CallbackPoster(CallbackPosterSettings settings, HostResolver resolve = ResolveHostAddresses);

  // Encodes, signs and posts `payload` for the query `ref`. Blocks for the attempts
  // and the pause between them; when `ctx` ends (shutdown) it stops at once and
  // logs nothing further.
  void postCallback(const core::Context& ctx, const std::string& url, std::string_view ref,
                    const FiberAvailabilityCallback& payload);

  const CallbackPosterSettings& Settings() const { return settings_; }

 private:
  const CallbackPosterSettings settings_;
  const CallbackURLGuard guard_;
  backend::HTTPClient client_;
};

}  // namespace korvane::handlers
