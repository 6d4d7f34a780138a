/*
 * Runs the loopback peers that client tests talk to, and builds the settings and canned replies
 * that go with them. The token endpoint hangs one handler on a fake peer; the handler numbers each
 * fetch, copies the current refusal and gate under a lock, waits if there is a gate, then answers.
 * The raw recorder has its own thread, which takes one connection at a time, stores the request
 * head as received and replies with an empty 200. What the test and serving threads share sits in
 * atomics or behind a mutex.
 */
#include "tests/telia/fake_telia.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <fmt/format.h>

namespace korvane::telia::testing {

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // had_ tells a variable that was unset from one set to an empty string. The old value is copied
  // before setenv, which may invalidate the pointer from getenv.
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

FakeTokenEndpoint::FakeTokenEndpoint() {
  peer_.On("POST", kTokenPath, [this](const testsupport::RecordedRequest&) {
    // Counted before the gate and before any refusal, so a held fetch already shows in Fetches(),
    // and after one refused fetch the first token is tok-2.
    const int n = ++fetches_;
    std::shared_ptr<Gate> gate;
    int status = 0;
    std::string body;
    {
      // The lock covers just the copying. Held through Wait, it would block Refuse and HoldOn
      // until the gate opened. A Refuse made while a fetch is held does not change that fetch.
      std::lock_guard lock(mu_);
      gate = gate_;
      status = refusal_status_;
      body = refusal_body_;
    }
    if (gate) {
      gate->Wait();
    }
    if (status != 0) {
      return testsupport::FakeResponse{status, body};
    }
    // Doubled braces are literal braces to fmt. The lifetime is read after the wait, so
    // SetExpiresIn still affects a held fetch.
    return testsupport::FakeResponse{
        200,
        fmt::format(R"({{"access_token":"tok-{}","token_type":"Bearer","expires_in":{}}})", n, expires_in_.load())};
  });
}

void FakeTokenEndpoint::Refuse(int status, std::string body) {
  std::lock_guard lock(mu_);
  // Status 0 means no refusal, so Refuse(0, "") brings tokens back.
  refusal_status_ = status;
  refusal_body_ = std::move(body);
}

void FakeTokenEndpoint::HoldOn(std::shared_ptr<Gate> gate) {
  std::lock_guard lock(mu_);
  gate_ = std::move(gate);
}

RawRecorder::RawRecorder() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
  // addr.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("raw recorder: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started once the socket listens and the port is known, so a failed setup throws with no thread
  // running.
  thread_ = std::thread([this] { serve(); });
}

RawRecorder::~RawRecorder() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the close, so that serve() cannot use a descriptor number that has since been
  // given to something else.
  thread_.join();
  ::close(listen_fd_);
}

std::string RawRecorder::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawRecorder::Heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

void RawRecorder::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit makes the loop look at stopping_ again even when no client connects.
    if (::poll(&p, 1, 100) <= 0) {
      continue;
    }
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) {
      continue;
    }
    std::string data;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t want = 0;
    // Reads the body as well as the head, since closing a socket with unread data can reset the
    // connection before the client has its answer. With the blank line found at 100 and a length
    // of 20, want is 100 + 4 + 20 = 124 bytes.
    for (;;) {
      const auto n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        const auto cl = data.find("Content-Length: ");
        want = head_end + 4 + (cl != std::string::npos && cl < head_end ? std::stoul(data.substr(cl + 16)) : 0);
      }
      if (head_end != std::string::npos && data.size() >= want) break;
    }
    if (head_end != std::string::npos) {
      std::lock_guard lock(mu_);
      // Stored before the answer is sent, so a client that has its reply can already find its head
      // in Heads(). The extra 2 keeps the line break of the last header.
      heads_.push_back(data.substr(0, head_end + 2));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
}

config::TeliaConfig TestSettings(const std::string& nebi_base, const std::string& token_url) {
  config::TeliaConfig s;
  s.BaseURL = nebi_base;
  s.TokenURL = token_url;
  s.ClientID = "korvane-client";
  s.ClientSecret = kClientSecret;
  s.AccountID = "ACC-1";
  s.ContactID = "C-1";
  s.BuyerName = "Korvane AB";
  s.Timeout = std::chrono::seconds(10);
  return s;
}

// The id goes in as it stands, without escaping, so it must already be valid XML text.
std::string AF34Reply(const std::string& point_id) {
  return fmt::format(
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<Response><Ability Status=\"OK\"><ProductLine Number=\"1\"><ProductUseCaseDetails Id=\"34\"><PucNFOutput>"
      "<felkod>000</felkod><punktid2>{}</punktid2></PucNFOutput></ProductUseCaseDetails></ProductLine></Ability>"
      "</Response></SOAP-ENV:Body></SOAP-ENV:Envelope>",
      point_id);
}

std::string SOAPFaultBody(const std::string& code, const std::string& text) {
  return fmt::format(
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
      "<faultcode>{}</faultcode><faultstring>{}</faultstring></soap:Fault></soap:Body></soap:Envelope>",
      code, text);
}

}  // namespace korvane::telia::testing
