#pragma once
// The plain HTTP client of the supplier clients, over libcurl. Each supplier client
// makes one with its own policy (time-outs, proxy, redirects) and shares it among
// all its tasks.
//
// What every call gets, whatever the policy:
//   - TLS certificates and host names are always verified; there is no switch.
//   - Credentials go only to the request's own scheme, host and port; a redirect
//     elsewhere drops them, together with Authorization and Cookie headers.
//   - No "Expect: 100-continue" round trip before a body.
//   - The caller's context ends the call at any point, mid-body included.
//   - A body larger than the client's cap, or memory running out while it is
//     read, fails the call (as a body-read failure) rather than the process.
//
// Connections are kept between calls: the client holds a small set of idle
// transfer handles (each with its live connection) and lends one to each call, so
// a handle is only ever used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/backend/http.hpp"
#include "internal/core/duration.hpp"

namespace korvane::backend {

struct HTTPClientOptions {
  // TCP connect and TLS handshake together.
  core::Duration connect_timeout = std::chrono::seconds(10);
  // From the request being sent to its status line and headers; zero for none.
  core::Duration response_header_timeout = std::chrono::seconds(30);
  // The whole call, redirects and body included; zero for none.
  core::Duration timeout = std::chrono::seconds(30);
  // TCP keep-alive probe period; zero turns keep-alive off.
  core::Duration keepalive = std::chrono::seconds(30);
  // Idle connections kept for reuse, and for how long.
  int max_idle_connections = 10;
  core::Duration idle_connection_timeout = std::chrono::seconds(90);
  // Used when a request names no proxy of its own.
  ProxySetting proxy = ProxySetting::Direct();
  // Redirects followed per call; zero answers with the redirect itself.
  int max_redirects = 0;
  // The largest response body a call accepts, announced or arriving; a larger one
  // fails the call while the body is read. Well above any ordinary answer (AF34
  // replies run to 25 MB); bulk downloads set their own.
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;

  static constexpr std::uint64_t kDefaultMaxBodyBytes = std::uint64_t{256} << 20;
};

class HTTPClient final : public HTTPDoer {
 public:
  explicit HTTPClient(HTTPClientOptions options);
  ~HTTPClient() override;
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  [[nodiscard]] core::Result<HTTPResponse> Do(core::Context& ctx, const HTTPRequest& req) override;

  // Closes the idle connections; calls in progress keep theirs.
  void CloseIdleConnections();

  const HTTPClientOptions& Options() const { return options_; }

 private:
  struct Handle;
  std::unique_ptr<Handle> take();
  void giveBack(std::unique_ptr<Handle> handle);

  const HTTPClientOptions options_;
  std::mutex mu_;                              // guards idle_
  std::vector<std::unique_ptr<Handle>> idle_;  // most recently used last
};

}  // namespace korvane::backend
