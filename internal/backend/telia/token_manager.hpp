#pragma once
// The bearer-token cache of the Telia client.
//
// A cached token is usable while its access token is non-empty and it is more than
// 10 seconds from its expiry instant; a token answered without a lifetime stays
// usable until ForceRefresh replaces it. Readers share a read lock while the token
// is usable. When it is not, the first task to take the write lock fetches a new
// one and holds the lock for the whole fetch; the tasks queued behind it find the
// fresh token in their second look and do not fetch again. A fetch is bounded by
// the HTTP client's time-outs, so a hanging token endpoint holds everyone up for
// at most that long. A failed fetch leaves the previous token cached.
//
// Every member is safe to call from any thread.

#include <chrono>
#include <optional>
#include <shared_mutex>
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
  // "failed to get OAuth2 token: <cause>".
  [[nodiscard]] core::Result<std::string> GetToken(core::Context& ctx);
  // Fetches a new token whatever is cached. Errors read "failed to refresh token:
  // <cause>" and keep the old token.
  [[nodiscard]] core::Status ForceRefresh(core::Context& ctx);
  // Whether the cached token is usable now.
  bool IsValid() const;
  // Until the cached token's expiry instant: zero without a token or without an
  // expiry, negative once past.
  std::chrono::nanoseconds ExpiresIn() const;

  // How long before its expiry instant a token counts as expired.
  static constexpr std::chrono::seconds kExpiryMargin{10};

 private:
  bool usable() const;  // caller holds mu_ (either way)

  const ClientCredentials credentials_;
  backend::HTTPDoer& http_;
  mutable std::shared_mutex mu_;  // guards token_
  std::optional<OAuth2Token> token_;
};

}  // namespace korvane::telia
