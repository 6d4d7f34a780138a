/*
 * Sends one signed JSON callback, with at most two calls of the HTTP client, and logs how it ended
 * unless it was cancelled. postCallback encodes the payload once, signs those exact bytes and uses
 * one request for both tries; its check_hop asks the URL guard about each hop. The guard's error
 * code decides between giving up and trying again. Settings, guard and client are set up in the
 * constructor, and each call keeps its own state in locals.
 */
#include "internal/server/handlers/availability/callback_poster.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <exception>

#include "internal/backend/url_parts.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::handlers {
namespace {

backend::HTTPClientOptions clientOptions(const CallbackPosterSettings& s) {
  backend::HTTPClientOptions o;
  o.connect_timeout = s.http_timeout;
  o.response_header_timeout = core::Duration::zero();
  o.timeout = s.http_timeout;
  o.max_redirects = kCallbackMaxRedirects;
  // Straight to the vetted address: a proxy would make its own connection.
  o.proxy = backend::ProxySetting::Direct();
  return o;
}

// The error's own reason without the method and URL the HTTP client puts in
// front: the URL may carry a query or user information.
std::string reasonOf(const core::Error& err) { return err.Cause() != nullptr ? err.Cause()->Message() : err.Message(); }

}  // namespace

std::string signWebhookBody(std::string_view body, std::string_view secret) {
  if (secret.empty()) {
    return {};
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, &len) == nullptr) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256=";
  out.reserve(out.size() + 2 * len);
  // Each byte gives two digits, high half first: 0xaf becomes "af". The 32 bytes of SHA-256 and
  // the seven-character prefix make 71 characters.
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 0x0f]);
  }
  return out;
}

std::string EncodeCallbackBody(const FiberAvailabilityCallback& payload) {
  core::JSONWriter w;
  WriteJSON(w, payload);
  return w.Take();
}

// Members are initialised in the order the class declares them, so settings_ must stay ahead of
// guard_ and client_, which read it; the settings parameter has been moved from by then.
CallbackPoster::CallbackPoster(CallbackPosterSettings settings, HostResolver resolve)
    : settings_(std::move(settings)),
      guard_(settings_.allow_loopback, std::move(resolve)),
      client_(clientOptions(settings_)) {}

void CallbackPoster::postCallback(const core::Context& ctx, const std::string& url, std::string_view ref,
                                  const FiberAvailabilityCallback& payload) {
  std::string body;
  try {
    body = EncodeCallbackBody(payload);
  } catch (const std::exception& e) {
    logging::WithField("error", e.what()).Error("Failed to marshal callback payload");
    return;
  }
  const std::string signature = signWebhookBody(body, settings_.secret);
  if (signature.empty()) {
    logging::WithField("ref", ref).Warn("posting unsigned callback (KORVANE_WEBHOOK_SECRET empty)");
  }

  backend::HTTPRequest req;
  req.method = "POST";
  req.url = url;
  req.headers.Set("Content-Type", "application/json");
  if (!signature.empty()) {
    req.headers.Set("X-Webhook-Signature", signature);
  }
  // Moved only now, because the signature above had to read the same bytes.
  req.body = std::move(body);
  const CallbackURLGuard& guard = guard_;
  req.check_hop = [&guard](const std::string& hop_url) { return guard.Check(hop_url); };

  const std::string logged_url = backend::LoggableURL(url);
  core::Context call_ctx = ctx;
  auto attempt = client_.Do(call_ctx, req);
  // A refusal or a status below 500 is final: 404 is not tried again, while 503 or a lost
  // connection is.
  const bool retry = !attempt ? !attempt.error().Is(kCallbackURLRefused) : attempt->status >= 500;
  if (retry && !ctx.Done()) {
    if (!ctx.WaitFor(settings_.retry_delay)) {
      return;
    }
    attempt = client_.Do(call_ctx, req);
  }
  // Cancellation during a request can show up as an error, so it is checked before the outcome is
  // logged. Past this point a plain error means the second try was made, which the "failed twice"
  // message relies on.
  if (ctx.Done()) {
    return;  // shutting down: nothing further
  }
  if (!attempt) {
    const core::Error& err = attempt.error();
    if (err.Is(kCallbackURLRefused)) {
      logging::WithFields({{"callback_url", logged_url}, {"ref", std::string(ref)}, {"error", reasonOf(err)}})
          .Error("callback URL refused");
      return;
    }
    logging::WithFields({{"callback_url", logged_url}, {"ref", std::string(ref)}, {"error", reasonOf(err)}})
        .Error("callback POST failed twice");
    return;
  }
  if (attempt->status >= 400) {
    logging::WithFields({{"callback_url", logged_url},
                         {"ref", std::string(ref)},
                         {"status", static_cast<std::int64_t>(attempt->status)}})
        .Warn("callback returned non-success status");
  }
}

}  // namespace korvane::handlers
