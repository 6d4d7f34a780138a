/*
 * Speaks HTTP/1.1 over a blocking socket and keeps received bytes in a buffer that outlives each
 * call. The waiting calls all go through one poll-and-receive step that appends to this buffer,
 * and parsing takes from its front only what belongs to the current answer. Bytes of a following
 * answer therefore stay for the next read. Each public read turns its timeout into one deadline,
 * so a server that trickles data cannot stretch the wait.
 */
#include "tests/server/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace korvane::server::testing {

RawConnection::RawConnection(int port, const std::string& source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) {
    throw std::runtime_error("socket");
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The port stays zero, so the kernel picks a free one. Binding has to come before connecting,
  // since that is what makes the server see `source` as the client address.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    throw std::runtime_error("bind " + source);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("connect");
  }
}

RawConnection RawConnection::To(const std::string& host, int port) {
  RawConnection c;
  const bool v6 = host.find(':') != std::string::npos;
  c.fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (c.fd_ < 0) {
    throw std::runtime_error("socket");
  }
  int one = 1;
  ::setsockopt(c.fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int rc = -1;
  if (v6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, host.c_str(), &addr.sin6_addr);
    rc = ::connect(c.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    rc = ::connect(c.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    throw std::runtime_error("connect " + host);
  }
  return c;
}

bool RawConnection::SendRaw(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test process. A send may also take only part of the bytes, hence the
    // loop.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

RawConnection::~RawConnection() {
  // A moved-from connection holds -1, so the descriptor is closed once, by its last owner.
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Each line in `extra_headers` must end with its own CRLF, as the blank line that ends the head is
// added straight after. An empty body sends no Content-Length at all.
void RawConnection::Send(const std::string& method, const std::string& target, const std::string& extra_headers,
                         const std::string& body) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: test\r\n" + extra_headers;
  if (!body.empty()) {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "\r\n" + body;
  std::size_t sent = 0;
  while (sent < req.size()) {
    const ssize_t n = ::send(fd_, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      // A failed send is not reported here; the caller has to notice it from the read that
      // follows.
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

RawConnection::Got RawConnection::receive(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout and a poll error both count as Nothing.
  if (::poll(&p, 1, timeout_ms) <= 0) {
    return Got::Nothing;
  }
  char buf[16384];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // Zero means an orderly close and a negative value an error such as a reset; both count as
  // Closed.
  if (n <= 0) {
    return Got::Closed;
  }
  buffer_.append(buf, static_cast<std::size_t>(n));
  return Got::Data;
}

namespace {
int msLeft(std::chrono::steady_clock::time_point deadline) {
  // Clamped to zero because poll takes a negative timeout as "wait without limit".
  return static_cast<int>(std::max<long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
}
}  // namespace

bool RawConnection::ClosedWithin(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const Got got = receive(msLeft(deadline));
    if (got != Got::Data) {
      return got == Got::Closed;
    }
  }
}

std::optional<std::string> RawConnection::ReadUntilClosed(int timeout_ms) {
  if (!ClosedWithin(timeout_ms)) {
    return std::nullopt;
  }
  // Takes the bytes out and leaves the buffer empty. After a timeout they stay buffered instead.
  return std::exchange(buffer_, {});
}

std::optional<RawResponse> RawConnection::Read(int timeout_ms, bool no_body) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto left = [&] {
    return static_cast<int>(std::max<long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
  std::size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(left())) {
      return std::nullopt;
    }
  }
  RawResponse res;
  const std::string head = buffer_.substr(0, head_end);
  buffer_.erase(0, head_end + 4);
  std::size_t line_end = head.find("\r\n");
  // In "HTTP/1.1 200 OK" the three digits start at offset 9.
  res.status = std::stoi(head.substr(9, 3));
  while (line_end != std::string::npos) {
    // `line_end` points at the CRLF before the line being read, so the status line is skipped. The
    // head was cut before its blank line, so the last header finds no further CRLF and runs to the
    // end.
    const std::size_t next = head.find("\r\n", line_end + 2);
    const std::string line =
        head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // A repeated header keeps only its last value.
      res.headers[name] = value;
    }
    line_end = next;
  }
  // For answers to HEAD, which may announce a length but carry no body; waiting for one would run
  // into the timeout.
  if (no_body) {
    return res;
  }
  if (res.headers.count("transfer-encoding")) {
    while (true) {
      std::size_t eol;
      while ((eol = buffer_.find("\r\n")) == std::string::npos) {
        if (!fill(left())) return std::nullopt;
      }
      const std::size_t size = std::stoul(buffer_.substr(0, eol), nullptr, 16);
      // A chunk is its hex size line, the data and a closing CRLF. For "1a" the size is 26 and
      // `eol` is 2, so 32 bytes must be there before it is cut out.
      while (buffer_.size() < eol + 2 + size + 2) {
        if (!fill(left())) return std::nullopt;
      }
      res.body += buffer_.substr(eol + 2, size);
      buffer_.erase(0, eol + 2 + size + 2);
      if (size == 0) break;
    }
    return res;
  }
  const std::size_t length = res.headers.count("content-length") ? std::stoul(res.headers["content-length"]) : 0;
  while (buffer_.size() < length) {
    if (!fill(left())) return std::nullopt;
  }
  res.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return res;
}

}  // namespace korvane::server::testing
