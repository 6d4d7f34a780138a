#pragma once
// The outbound HTTP seam of the supplier clients. A client builds an HTTPRequest
// and sends it through an HTTPDoer: the plain HTTP client (http_client.hpp), or a
// LoggingHTTPClient that records the call around it. Bodies travel whole, in
// memory, both ways.
//
// Failures are errors, HTTP statuses are not: a 500 is a response. An error says
// how the call ended through its identity:
//   - core::kCanceled / core::kDeadlineExceeded: the caller's context ended;
//   - kTimeout: one of the client's own time-outs passed (connect, response
//     headers, whole call);
// and whether the response head had arrived: when the status and headers had
// arrived but the body did not (cut off, timed out, cancelled), the error carries a
// PartialResponse with what had arrived (BodyReadFailure finds it).
// Error texts name the method and the URL without user information.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "internal/backend/headers.hpp"
#include "internal/core/context.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/error.hpp"

namespace korvane::backend {

inline constexpr core::ErrorCode kTimeout{"request timed out"};

// How much of an error status's body a head-only call keeps.
inline constexpr std::size_t kHeadOnlyErrorBodyBytes = 64 * 1024;

// Credentials for the request's own host. They are never sent to another host
// (scheme, host and port) that a redirect leads to.
struct Credentials {
  enum class Kind { None, Basic, Bearer };
  Kind kind = Kind::None;
  std::string user;      // Basic
  std::string password;  // Basic
  std::string token;     // Bearer

  static Credentials Basic(std::string user, std::string password) {
    return {Kind::Basic, std::move(user), std::move(password), {}};
  }
  static Credentials Bearer(std::string token) { return {Kind::Bearer, {}, {}, std::move(token)}; }
};

// Where a request goes: straight to the host, through one proxy, or as the
// process environment says (http_proxy, https_proxy, no_proxy and their kin).
struct ProxySetting {
  enum class Kind { Direct, URL, FromEnvironment };
  Kind kind = Kind::Direct;
  std::string url;  // Kind::URL; may carry user information for the proxy

  static ProxySetting Direct() { return {}; }
  static ProxySetting Through(std::string url) { return {Kind::URL, std::move(url)}; }
  static ProxySetting FromEnvironment() { return {Kind::FromEnvironment, {}}; }
};

// Where one hop of a call may connect, as the caller's hop check decides: the
// connection for `host` and `port` goes to `address` (a numeric IPv4 or IPv6
// address) and nowhere else. An empty address leaves the host to the resolver (a
// URL whose host is an address literal already names where it goes).
struct HopTarget {
  std::string host;
  int port = 0;
  std::string address;
};

// Called with the URL of every hop (the first and each redirect) before anything
// of it is sent. An error ends the call with that error, wrapped with the method
// and URL, so a caller can refuse a destination and recognise its own refusal by
// identity.
using HopCheck = std::function<core::Result<HopTarget>(const std::string& url)>;

struct HTTPRequest {
  std::string method = "GET";
  // Absolute http or https URL.
  std::string url;
  Headers headers;
  // nullopt: no body at all; an empty text is an empty body.
  std::optional<std::string> body;
  Credentials credentials;
  // nullopt: the client's own proxy policy.
  std::optional<ProxySetting> proxy;
  // Called as body bytes arrive with the running total, on the calling thread;
  // must not block. For progress reports of long downloads.
  std::function<void(std::uint64_t received)> on_body_progress;
  // When set, vets every hop and pins its connection (see HopCheck).
  HopCheck check_hop;
  // For checks that decide on the status: with a status below 400 the call ends
  // as soon as the head has arrived, the body is not read (its connection is
  // closed) and the response comes back with an empty body. An error status's
  // body is read for its text, at most kHeadOnlyErrorBodyBytes of it.
  bool head_only = false;
};

struct HTTPResponse {
  int status = 0;
  Headers headers;
  std::string body;
  // The URL that answered (after redirects), without user information.
  std::string url;
  // From the start of the call until the status line and headers had arrived.
  core::Duration head_elapsed{};
  // Set by LoggingHTTPClient: the id under which the call was recorded.
  std::string correlation_id;
};

// What had arrived of a response whose body then failed.
struct PartialResponse : core::ErrorDetail {
  int status = 0;
  Headers headers;
  core::Duration head_elapsed{};
};

// The partial response of an error that ended while the body was being read, or
// nullptr when the call failed before the response head arrived.
inline const PartialResponse* BodyReadFailure(const core::Error& err) { return err.As<PartialResponse>(); }

class HTTPDoer {
 public:
  virtual ~HTTPDoer() = default;
  // Sends the request and reads the whole response. Blocks until done, failed, or
  // `ctx` ended. Implementations are safe for concurrent use.
  [[nodiscard]] virtual core::Result<HTTPResponse> Do(core::Context& ctx, const HTTPRequest& req) = 0;
};

}  // namespace korvane::backend
