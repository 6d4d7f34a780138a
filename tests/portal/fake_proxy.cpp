#include "tests/portal/fake_proxy.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace korvane::testsupport {
namespace {

std::string base64(const std::string& in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

bool hopByHop(const std::string& name) {
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // The upstream client decompresses what it receives, so encodings are not passed on.
  return lower == "connection" || lower == "keep-alive" || lower == "transfer-encoding" || lower == "content-length" ||
         lower == "host" || lower == "accept-encoding" || lower == "content-encoding" || lower.rfind("proxy-", 0) == 0;
}

}  // namespace

struct FakeProxy::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string want_auth;
  std::atomic<int> challenges{0};
  std::atomic<int> forwarded{0};

  void serve(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Proxy-Authorization") != want_auth) {
      ++challenges;
      res.status = 407;
      res.set_header("Proxy-Authenticate", "Basic realm=\"fake-proxy\"");
      res.set_content("proxy authentication required", "text/plain");
      return;
    }
    // Absolute form: "http://host:port/path?query".
    const std::string& target = req.target;
    const std::string scheme = "http://";
    if (target.rfind(scheme, 0) != 0) {
      res.status = 400;
      return;
    }
    const auto slash = target.find('/', scheme.size());
    const std::string authority = target.substr(scheme.size(), slash - scheme.size());
    const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
    const auto colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    const int port = colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1));
    ++forwarded;

    httplib::Client upstream(host, port);
    httplib::Headers headers;
    for (const auto& [k, v] : req.headers) {
      if (!hopByHop(k)) headers.emplace(k, v);
    }
    httplib::Result r = req.method == "POST"
                            ? upstream.Post(path, headers, req.body, req.get_header_value("Content-Type"))
                            : upstream.Get(path, headers);
    if (!r) {
      res.status = 502;
      return;
    }
    res.status = r->status;
    for (const auto& [k, v] : r->headers) {
      if (!hopByHop(k) && k != "Content-Type") res.headers.emplace(k, v);
    }
    res.set_content(r->body, r->get_header_value("Content-Type"));
  }
};

FakeProxy::FakeProxy(std::string user, std::string password) : impl_(std::make_unique<Impl>()) {
  impl_->want_auth = "Basic " + base64(user + ":" + password);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.set_tcp_nodelay(true);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake proxy: cannot bind");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::yield();
}

FakeProxy::~FakeProxy() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeProxy::Port() const { return impl_->port; }
int FakeProxy::Challenges() const { return impl_->challenges; }
int FakeProxy::Forwarded() const { return impl_->forwarded; }

}  // namespace korvane::testsupport
