#pragma once
// The OAuth2 client-credentials exchange with Telia's token endpoint: one form POST
// with the client id and secret in the body, answered with a JSON token.
//
// The request goes straight through the HTTP client it is given, never through a
// call logger: its body holds the client secret. No error text carries the secret
// or a token; a refusal quotes at most 200 bytes of the endpoint's reply, because
// the health check (and so an open health route) shows token errors.

#include <chrono>
#include <optional>
#include <string>

#include "internal/backend/http.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

struct ClientCredentials {
  std::string ClientID;
  std::string ClientSecret;
  std::string TokenURL;
};

struct OAuth2Token {
  std::string AccessToken;
  std::string TokenType;
  // Absent when the answer carried no lifetime: such a token never expires.
  std::optional<std::chrono::steady_clock::time_point> Expiry;
};

// Fetches a token through `http`, bounded by its time-outs and `ctx`.
[[nodiscard]] core::Result<OAuth2Token> fetchClientCredentialsToken(core::Context& ctx, backend::HTTPDoer& http,
                                                                    const ClientCredentials& credentials);

// Reads a token endpoint's JSON answer ("access_token", "token_type",
// "expires_in" as a number or a numeral); the lifetime counts from `now`.
[[nodiscard]] core::Result<OAuth2Token> parseTokenAnswer(std::string_view body,
                                                         std::chrono::steady_clock::time_point now);

}  // namespace korvane::telia
