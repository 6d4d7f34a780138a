/*
 * Wraps another client so that each call leaves a request record and then a response or failure
 * record, tied together by one correlation id. Do derives an API name through urlPath and
 * extractAPIName and hands over to DoWithAPIName, which logs, calls the inner client, logs again
 * and returns the inner result. The exchange passes headers to the logger as they are;
 * sanitizeHeaders, sanitizedRequestHeaders and hashBody are separate helpers it does not call.
 */
#include "internal/backend/logging_http_client.hpp"

#include <array>
#include <chrono>

#include <openssl/evp.h>

#include "internal/core/text.hpp"

namespace korvane::backend {
namespace {

constexpr std::size_t kMaxAPINameBytes = 100;
constexpr std::string_view kRedacted = "[REDACTED]";

// The name is lowered before comparing, so entries added to kNames must be in lower case to match.
bool isCredentialHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {"authorization", "proxy-authorization", "cookie",
                                                             "set-cookie",    "x-api-key",           "api-key"};
  const std::string lower = core::ToLowerASCII(name);
  for (auto n : kNames) {
    if (lower == n) {
      return true;
    }
  }
  return false;
}

}  // namespace

core::Result<HTTPResponse> LoggingHTTPClient::Do(core::Context& ctx, const HTTPRequest& req) {
  return DoWithAPIName(ctx, req, extractAPIName(urlPath(req.url)));
}

core::Result<HTTPResponse> LoggingHTTPClient::DoWithAPIName(core::Context& ctx, const HTTPRequest& req,
                                                            std::string_view api_name) {
  const CorrelationID id = NewCorrelationID();
  // The body is already in memory and is sent as it is; the logger sees the same
  // bytes.
  const std::string_view body = req.body ? std::string_view(*req.body) : std::string_view();
  (void)logger_.LogRequest(ctx, id, backend_, api_name, req, body);

  const auto start = std::chrono::steady_clock::now();
  auto resp = inner_.Do(ctx, req);
  const core::Duration elapsed = std::chrono::steady_clock::now() - start;

  if (!resp) {
    // A body-read failure means the status and headers had arrived, so they and the head's timing
    // are recorded; other failures have no response to show and log status 0 with the full elapsed
    // time.
    if (const auto* partial = BodyReadFailure(resp.error())) {
      (void)logger_.LogResponse(ctx, id, partial->status, partial->headers, {}, partial->head_elapsed, &resp.error());
    } else {
      (void)logger_.LogResponse(ctx, id, 0, Headers(), {}, elapsed, &resp.error());
    }
    return resp;
  }
  // A head time of zero counts as not measured; the fallback is the time of the whole inner call.
  const core::Duration duration = resp->head_elapsed > core::Duration::zero() ? resp->head_elapsed : elapsed;
  (void)logger_.LogResponse(ctx, id, resp->status, resp->headers, resp->body, duration, nullptr);
  resp->correlation_id = id.String();
  return resp;
}

std::unique_ptr<LoggingHTTPClient> NewLoggingHTTPClient(HTTPDoer& inner, APILogger& logger, std::string backend) {
  return std::make_unique<LoggingHTTPClient>(inner, logger, std::move(backend));
}

std::string_view urlPath(std::string_view url) {
  const auto scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto slash = url.find('/', start);
  if (slash == std::string_view::npos) {
    return {};
  }
  auto path = url.substr(slash);
  return path.substr(0, path.find_first_of("?#"));
}

std::string extractAPIName(std::string_view path) {
  if (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  path = path.substr(0, path.find('?'));
  std::string name(path);
  for (char& c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  // Order matters: "api_v1_orders" loses both prefixes and gives "orders", while "v1_api_orders"
  // loses only "v1_" and gives "api_orders".
  for (std::string_view prefix : {"api_", "v1_", "v2_"}) {
    if (std::string_view(name).starts_with(prefix)) {
      name.erase(0, prefix.size());
    }
  }
  if (name.size() > kMaxAPINameBytes) {
    name.resize(kMaxAPINameBytes);
  }
  return name;
}

Headers sanitizeHeaders(const Headers& headers) {
  Headers out;
  for (const auto& [name, values] : headers) {
    if (isCredentialHeader(name)) {
      out.Set(name, std::string(kRedacted));
      continue;
    }
    for (const auto& v : values) {
      out.Add(name, v);
    }
  }
  return out;
}

Headers sanitizedRequestHeaders(const HTTPRequest& req) {
  Headers out = sanitizeHeaders(req.headers);
  // An Authorization header already in the request was masked above, so nothing needs adding for
  // it.
  if (req.credentials.kind != Credentials::Kind::None && !out.Has("Authorization")) {
    out.Set("Authorization", std::string(kRedacted));
  }
  return out;
}

std::string hashBody(std::string_view body) {
  if (body.empty()) {
    return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 writes 32 bytes into the larger buffer; size limits the encoding to those.
  EVP_Digest(body.data(), body.size(), digest, &size, EVP_sha256(), nullptr);
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace korvane::backend
