#pragma once
// A minimal HTTP/1.1 client over a plain socket, for tests that need what the usual
// clients hide: a chosen source address (127.0.0.2 and up, each its own rate-limit
// client), connections kept open idle, or a request left waiting.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::server::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:port from `source` (any port). Throws on failure.
  RawConnection(int port, const std::string& source = "127.0.0.1");
  // Connects to `host` (IPv4 or IPv6) at `port`, from any local address.
  static RawConnection To(const std::string& host, int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  RawConnection(RawConnection&& other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) { other.fd_ = -1; }

  // Sends these bytes as they stand; false when the connection took not all.
  bool SendRaw(std::string_view bytes);
  // Sends one request (keep-alive) with the given extra header lines.
  void Send(const std::string& method, const std::string& target, const std::string& extra_headers = "",
            const std::string& body = "");
  // Reads one whole answer (Content-Length or chunked). nullopt when the
  // connection ended first or `timeout_ms` passed. The default is generous: a
  // shapefile import starts a Python process, which takes long on a busy machine.
  std::optional<RawResponse> Read(int timeout_ms = 120000, bool no_body = false);

  // True when the server closes the connection within `timeout_ms`; what arrives
  // before is kept for reading.
  bool ClosedWithin(int timeout_ms);
  // Everything the server sends until it closes the connection, or nullopt when it
  // has not closed within `timeout_ms`. Bytes as they came, framing included.
  std::optional<std::string> ReadUntilClosed(int timeout_ms);

  std::optional<RawResponse> Do(const std::string& method, const std::string& target,
                                const std::string& extra_headers = "", const std::string& body = "") {
    Send(method, target, extra_headers, body);
    return Read();
  }

 private:
  RawConnection() = default;
  // Reads what arrives within `timeout_ms`: Data, Closed (by the peer) or Nothing.
  enum class Got { Data, Closed, Nothing };
  Got receive(int timeout_ms);
  bool fill(int timeout_ms) { return receive(timeout_ms) == Got::Data; }
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace korvane::server::testing
