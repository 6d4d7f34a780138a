#pragma once
// The bearer-token cache of the Telia client.
//
// A cached token is usable while its access token is non-empty and it is more than
// 10 seconds from its expiry instant; a token answered without a lifetime stays
// usable until ForceRefresh replaces it. While no fetch runs, callers read the
// cached token at once. Only one fetch runs at a time: the task that finds no
// usable token (or asks for a refresh) fetches, without holding the lock, and every
// other caller waits for that fetch to end and then looks again, so a fresh token
// is fetched once for all of them. Each waiter waits under its own context: at its
// deadline or cancellation it leaves with the context's error while the fetch goes
// on for the others. A fetch is bounded by the fetching caller's context and the
// HTTP client's time-outs. A failed fetch leaves the previous token cached.
//
// Every member is safe to call from any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "internal/backend/http.hpp"
#include "internal/backend/telia/oauth2.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

class TokenManager {
 public:
  // Borrows `http`, which must outlive the manager.
  TokenManager(ClientCredentials credentials, backend::HTTPDoer& http)
      : credentials_(std::move(credentials)), http_(http) {}
  TokenManager(const TokenManager&) = delete;
  TokenManager& operator=(const TokenManager&) = delete;

  // The cached access token, fetched first when none is usable. Errors read
  // "failed to get OAuth2 token: <cause>"; a caller whose context ends while
  // another task's fetch runs gets the context's error as the cause.
  [[nodiscard]] core::Result<std::string> GetToken(core::Context& ctx);
  // Fetches a new token whatever is cached, after a fetch already running has
  // ended. Errors read "failed to refresh token: <cause>" and keep the old token.
  [[nodiscard]] core::Status ForceRefresh(core::Context& ctx);
  // Whether the cached token is usable now.
  bool IsValid() const;
  // Until the cached token's expiry instant: zero without a token or without an
  // expiry, negative once past.
  std::chrono::nanoseconds ExpiresIn() const;

  // How long before its expiry instant a token counts as expired.
  static constexpr std::chrono::seconds kExpiryMargin{10};

 private:
  enum class Want { Usable, Fresh };
  // The token after the fetch this call made or waited for: with Want::Usable a
  // usable cached token is taken without fetching.
  core::Result<std::string> obtain(core::Context& ctx, Want want);
  bool usable() const;  // caller holds mu_

  const ClientCredentials credentials_;
  backend::HTTPDoer& http_;
  // mu_ guards token_ and fetching_; fetchEnded_ is signalled (to all) when a fetch
  // ends and when a waiter's context is cancelled.
  mutable std::mutex mu_;
  std::condition_variable fetchEnded_;
  bool fetching_ = false;
  std::optional<OAuth2Token> token_;
};

}  // namespace korvane::telia
