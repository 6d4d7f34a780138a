/*
 * Exchanges client credentials for an access token with one form POST and turns the JSON answer
 * into a token with an expiry instant. fetchClientCredentialsToken encodes the id and secret,
 * notes the time, sends the request and stops at a transport error or a status outside 200-299.
 * Only then does parseTokenAnswer read the body, counting the lifetime from the noted time. No
 * state is kept between calls.
 */
#include "internal/backend/telia/oauth2.hpp"

#include <nlohmann/json.hpp>

#include "internal/backend/parse_result.hpp"
#include "internal/core/json_input.hpp"
#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

// application/x-www-form-urlencoded: unreserved characters stay, the rest are
// percent-encoded (a blank too, which keeps the form unambiguous).
std::string formEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // A plain char may be negative for bytes above 0x7F, which would break the shift and the table
    // index below. Each byte is encoded on its own: "a&b" becomes "a%26b", and a two-byte UTF-8
    // letter becomes two escapes.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

constexpr std::string_view kPrefix = "oauth2: cannot fetch token: ";

}  // namespace

core::Result<OAuth2Token> parseTokenAnswer(std::string_view body, std::chrono::steady_clock::time_point now) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(core::MendJSONText(body).Text());
  } catch (const nlohmann::json::exception&) {
    return core::Fail(
        core::Errorf("{}token answer is not JSON: {}", kPrefix, core::Quote(backend::truncateValue(body))));
  }
  if (!doc.is_object()) {
    return core::Fail(core::Errorf("{}token answer is not a JSON object", kPrefix));
  }
  OAuth2Token token;
  if (auto it = doc.find("access_token"); it != doc.end() && it->is_string()) {
    token.AccessToken = it->get<std::string>();
  }
  // A missing, non-string or empty access_token all end here, since the field then still holds its
  // empty default.
  if (token.AccessToken.empty()) {
    return core::Fail(core::Errorf("{}server response missing access_token", kPrefix));
  }
  if (auto it = doc.find("token_type"); it != doc.end() && it->is_string()) {
    token.TokenType = it->get<std::string>();
  }
  std::int64_t seconds = 0;
  // 3600, 3600.0 and "3600" all give 3600 seconds. Text that does not read, or another JSON type,
  // leaves 0 and so a token without expiry, not an error.
  if (auto it = doc.find("expires_in"); it != doc.end()) {
    if (it->is_number_integer()) {
      seconds = it->get<std::int64_t>();
    } else if (it->is_number_float()) {
      seconds = static_cast<std::int64_t>(it->get<double>());
    } else if (it->is_string()) {
      if (auto n = core::ParseInt64(it->get<std::string>())) {
        seconds = *n;
      }
    }
  }
  // A lifetime of zero or none means the token never expires. Lifetimes beyond
  // ten years are held at ten years so the instant cannot overflow.
  if (seconds > 0) {
    constexpr std::int64_t kMaxSeconds = 10LL * 365 * 24 * 3600;
    token.Expiry = now + std::chrono::seconds(std::min(seconds, kMaxSeconds));
  }
  return token;
}

core::Result<OAuth2Token> fetchClientCredentialsToken(core::Context& ctx, backend::HTTPDoer& http,
                                                      const ClientCredentials& credentials) {
  backend::HTTPRequest req;
  req.method = "POST";
  req.url = credentials.TokenURL;
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.headers.Set("Accept", "application/json");
  req.body = "grant_type=client_credentials&client_id=" + formEncode(credentials.ClientID) +
             "&client_secret=" + formEncode(credentials.ClientSecret);
  // Taken before the request goes out, so time spent waiting for the answer counts against the
  // lifetime and the expiry errs early, not late.
  const auto started = std::chrono::steady_clock::now();
  auto resp = http.Do(ctx, req);
  if (!resp) {
    // The HTTP client's text names the method and URL (credentials stripped), never
    // the body.
    return core::Fail(core::Error::Wrapping(resp.error(), std::string(kPrefix) + resp.error().Message()));
  }
  if (resp->status < 200 || resp->status > 299) {
    return core::Fail(
        core::Errorf("{}HTTP {}: {}", kPrefix, resp->status, core::Quote(backend::truncateValue(resp->body))));
  }
  return parseTokenAnswer(resp->body, started);
}

}  // namespace korvane::telia
