#include "internal/server/webhook_route.hpp"

#include "internal/logging/logging.hpp"
#include "internal/server/api_key_auth.hpp"
#include "internal/server/middleware.hpp"

namespace korvane::server {
namespace {

constexpr std::string_view kWebhookBearerPrefix = "Bearer ";

// Either header may carry the credential; both are compared, so the time taken
// does not tell which one was tried.
bool senderKnown(const Request& r, const std::string& token) {
  const std::string_view auth = r.Header("Authorization");
  const std::string_view bearer = auth.starts_with(kWebhookBearerPrefix) ? auth.substr(kWebhookBearerPrefix.size()) : "";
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
  // The listener has read the body already (within its own cap); the handler
  // takes it over once.
  w.read_body = [&r](std::size_t limit) -> core::Result<std::string> {
    if (r.body.size() > limit) {
      return core::Fail(core::Error(telia::kErrBodyTooLarge));
    }
    return std::move(r.body);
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
