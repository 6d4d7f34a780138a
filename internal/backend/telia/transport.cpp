// The one road of every NEBI document to Telia and back.
#include <fmt/format.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/soap_fault.hpp"

namespace korvane::telia {
namespace {

// Fills in the backend name, so a call site gives just the code, the text and, where a lower layer
// failed, that error as the cause.
core::Error backendError(std::string_view code, std::string message, std::optional<core::Error> cause = std::nullopt) {
  return backend::NewBackendError(std::string(kBackendName), code, std::move(message), std::move(cause));
}

}  // namespace

core::Result<std::string> Client::doSOAPRequestWithBase(core::Context& ctx, std::string_view base_url,
                                                        std::string_view path, std::string_view soap_action,
                                                        std::string_view document) {
  // The token comes first: without one the call ends before a request is built or sent.
  auto token = tokens_->GetToken(ctx);
  if (!token) {
    return core::Fail(backendError(backend::kCodeUnauthorized, "failed to get OAuth2 token", token.error()));
  }

  backend::HTTPRequest req;
  req.method = "POST";
  req.url = std::string(base_url) + std::string(path);
  // Checks the joined base and path, so a blank, tab, CR or LF from either part stops the request
  // before it is sent. The cast matters where char is signed: byte 0xC3 would be negative there,
  // pass as <= 0x20 and be refused, while as unsigned it is 195 and goes through.
  for (char ch : req.url) {
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F) {
      return core::Fail(core::Error("failed to create request: invalid URL: blank or control character"));
    }
  }
  req.body = std::string(document);
  req.headers.Set("Content-Type", "text/xml; charset=utf-8");
  req.headers.Set("SOAPAction", std::string(soap_action));
  req.headers.Set("Authorization", "Bearer " + *token);

  auto resp = http_doer_->Do(ctx, req);
  if (!resp) {
    // Both branches carry the same code; just the text tells an answer whose body broke off from a
    // request that got no usable answer.
    if (backend::BodyReadFailure(resp.error()) != nullptr) {
      return core::Fail(backendError(backend::kCodeBackendError, "failed to read response", resp.error()));
    }
    return core::Fail(backendError(backend::kCodeBackendError, "request failed", resp.error()));
  }

  // Every status below 400 counts as success here, 3xx included, so the fault check is what
  // separates a refusal from an accepted document.
  if (resp->status < 400) {
    // A fault inside a successful status is Telia's way of refusing a document.
    if (auto fault = readSOAPFault(resp->body)) {
      return core::Fail(core::Error(mapSOAPFault(*fault)));
    }
    return std::move(resp->body);
  }
  // A 401 ends in kCodeUnauthorized even when the refresh succeeds; the message tells the two
  // outcomes apart.
  if (resp->status == 401) {
    // The next request uses the new token; this one is not repeated.
    if (auto refreshed = tokens_->ForceRefresh(ctx); !refreshed) {
      return core::Fail(backendError(backend::kCodeUnauthorized, "token refresh failed", refreshed.error()));
    }
    return core::Fail(backendError(backend::kCodeUnauthorized, "authentication failed"));
  }
  return core::Fail(backendError(backend::kCodeBackendError, fmt::format("HTTP {}: {}", resp->status, resp->body)));
}

}  // namespace korvane::telia
