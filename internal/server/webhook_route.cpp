#include "internal/server/webhook_route.hpp"

#include <array>
#include <cctype>

#include "internal/logging/logging.hpp"
#include "internal/server/api_key_auth.hpp"
#include "internal/server/middleware.hpp"

namespace korvane::server {
namespace {

// The credential of "Authorization: Bearer <token>". The scheme name is compared
// without case (RFC 7235): a forwarder that writes "bearer" would otherwise get a
// 401, which it never redelivers.
std::string_view bearerCredential(std::string_view auth) {
  const auto space = auth.find(' ');
  if (space == std::string_view::npos) {
    return {};
  }
  const std::string_view scheme = auth.substr(0, space);
  constexpr std::string_view kBearer = "bearer";
  if (scheme.size() != kBearer.size()) {
    return {};
  }
  for (std::size_t i = 0; i < kBearer.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(scheme[i])) != kBearer[i]) {
      return {};
    }
  }
  std::string_view rest = auth.substr(space);
  while (!rest.empty() && rest.front() == ' ') {
    rest.remove_prefix(1);
  }
  return rest;
}

// Either header may carry the credential; both are compared, so the time taken
// does not tell which one was tried.
bool senderKnown(const Request& r, const std::string& token) {
  const std::string_view bearer = bearerCredential(r.Header("Authorization"));
  const std::string_view header = r.Header("X-Webhook-Token");
  const bool by_bearer = !bearer.empty() && ConstantTimeEqual(bearer, token);
  const bool by_header = !header.empty() && ConstantTimeEqual(header, token);
  return by_bearer || by_header;
}

telia::WebhookRequest toWebhookRequest(Request& r) {
  telia::WebhookRequest w;
  w.method = r.method;
  w.remote_addr = r.remote_addr;
  w.forwarder_error = std::string(r.Header("X-Forwarder-Error"));
  w.request_id = std::string(r.Header("X-Request-ID"));
  w.content_type = std::string(r.Header("Content-Type"));
  w.user_agent = std::string(r.Header("User-Agent"));
  // The listener streams the body of this route (it is read only once the sender
  // is known); a request built whole (tests) hands its body over once.
  w.read_body = [&r](std::size_t limit) -> core::Result<std::string> {
    if (!r.read_body) {
      if (r.body.size() > limit) {
        return core::Fail(core::Error(telia::kErrBodyTooLarge));
      }
      return std::move(r.body);
    }
    std::string body;
    std::array<char, 16 * 1024> buf;
    while (true) {
      auto n = r.read_body(buf.data(), buf.size());
      if (!n) {
        if (n.error().Is(handlers::kBodyTooLarge)) {
          return core::Fail(core::Error(telia::kErrBodyTooLarge));
        }
        return core::Fail(n.error());
      }
      if (*n == 0) {
        return body;
      }
      if (body.size() + *n > limit) {
        return core::Fail(core::Error(telia::kErrBodyTooLarge));
      }
      body.append(buf.data(), *n);
    }
  };
  return w;
}

Response toResponse(telia::WebhookAnswer&& answer) {
  Response res;
  res.status = answer.status;
  if (!answer.content_type.empty()) {
    res.headers.Set("Content-Type", answer.content_type);
  }
  res.body = std::move(answer.body);
  return res;
}

}  // namespace

Handler WebhookRoute(telia::OrderWebhookHandler& webhook, std::string token) {
  return [&webhook, token = std::move(token)](Request& r) {
    if (!token.empty() && !senderKnown(r, token)) {
      logging::WithField("remote_ip", r.remote_addr)
          .WithField("request_id", std::string(GetRequestID(r)))
          .Warn("Telia webhook refused: sender credential missing or wrong");
      return handlers::PlainText(401, "Unauthorized");
    }
    return toResponse(webhook.ServeHTTP(toWebhookRequest(r)));
  };
}

}  // namespace korvane::server
