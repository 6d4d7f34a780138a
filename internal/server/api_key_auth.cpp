/*
 * Lets a request through to the wrapped handler only when it presents a configured key, unless
 * checking is switched off. The key is picked from the request, compared with the configured keys
 * under a shared lock, and the matching client's name is put on the request before the next
 * handler runs. A missing or unknown key is answered with a JSON 401 and the next handler is not
 * called.
 */
#include "internal/server/api_key_auth.hpp"

#include <mutex>

#include "internal/core/json_writer.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/middleware.hpp"

namespace korvane::server {
namespace {

// Matched with exact case and one blank, so "bearer abc" presents no key.
constexpr std::string_view kBearerPrefix = "Bearer ";

// The presented key: X-API-Key, then ?api_key=, then "Bearer <key>".
std::string_view presentedKey(const Request& r) {
  // Only an empty source falls through: a wrong X-API-Key is refused even if a valid Bearer key is
  // also sent.
  if (auto key = r.Header("X-API-Key"); !key.empty()) {
    return key;
  }
  if (auto key = r.Query("api_key"); !key.empty()) {
    return key;
  }
  const std::string_view auth = r.Header("Authorization");
  if (auth.starts_with(kBearerPrefix)) {
    return auth.substr(kBearerPrefix.size());
  }
  return {};
}

}  // namespace

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered with OR, so a later match cannot clear an earlier mismatch: 'a' ^
    // 'c' leaves 0x02 set to the end.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  // Through a volatile so the compiler cannot turn the loop into an early exit.
  volatile unsigned char result = diff;
  return result == 0;
}

APIKeyAuth::APIKeyAuth(std::map<std::string, std::string> keys, bool enabled)
    : keys_(std::move(keys)), enabled_(enabled) {}

Handler APIKeyAuth::Middleware(Handler next) const {
  // The handler keeps `this`, so the instance must outlive every handler it wraps.
  return [this, next = std::move(next)](Request& r) { return check(r, next); };
}

Response APIKeyAuth::check(Request& r, const Handler& next) const {
  if (!enabled_) {
    return next(r);
  }
  const std::string_view key = presentedKey(r);
  // Two empty strings compare equal, so this test also keeps an empty configured key from
  // matching.
  if (key.empty()) {
    return writeError(401, "UNAUTHORIZED", "API key required");
  }
  const std::string* client = nullptr;
  {
    // The lock ends with this block, so it is not held while `next` runs. `client` stays valid
    // because the map does not change after construction.
    std::shared_lock lock(keysMu_);
    // Scans instead of using the map's find, whose ordinary string ordering stops at the first
    // differing byte.
    for (const auto& [candidate, name] : keys_) {
      if (ConstantTimeEqual(candidate, key)) {
        client = &name;
        break;
      }
    }
  }
  if (client == nullptr) {
    logging::WithField("path", r.path)
        .WithField("remote_ip", r.remote_addr)
        .WithField("request_id", std::string(GetRequestID(r)))
        .Warn("Invalid API key attempt");
    return writeError(401, "UNAUTHORIZED", "Invalid API key");
  }
  r.api_client = *client;
  return next(r);
}

Response APIKeyAuth::writeError(int status, std::string_view code, std::string_view message) {
  Response res;
  res.status = status;
  res.headers.Set("Content-Type", "application/json");
  core::JSONWriter w;
  // Gives {"error":{"code":...,"message":...},"success":false}; the first EndObject closes only
  // the inner object.
  w.BeginObject().Key("error").BeginObject().Field("code", code).Field("message", message).EndObject();
  w.Field("success", false).EndObject();
  res.body = w.Take();
  res.body.push_back('\n');
  return res;
}

}  // namespace korvane::server
