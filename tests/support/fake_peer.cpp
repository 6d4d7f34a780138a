/*
 * Runs an HTTP server on a thread of its own and answers from a route table that a test may change
 * meanwhile. Requests of the five registered methods end in serve(), which records a copy, looks
 * up the handler and turns its FakeResponse into a fixed or streamed reply. One mutex guards the
 * routes and the records, shared by the test and the server threads. The constructor returns once
 * the server runs; the destructor stops it and joins the thread.
 */
#include "tests/support/fake_peer.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace korvane::testsupport {

std::string RecordedRequest::Header(const std::string& name) const {
  auto lower = [](std::string s) {
    // Taking unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
    // which is undefined behaviour.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  const auto want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) {
      return v;
    }
  }
  return "";
}

struct FakePeer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // mu guards routes and requests; handlers run on server threads.
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<RecordedRequest> requests;

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
    rec.body = req.body;
    rec.remote_port = req.remote_port;
    // The handler is copied out under the lock and called after its release, so one that blocks
    // does not hold up other requests, and one may call On or Requests without a deadlock.
    Handler handler;
    {
      std::lock_guard lock(mu);
      // Recorded before the lookup, so requests that end in 404 are listed too.
      requests.push_back(rec);
      auto it = routes.find({req.method, req.path});
      if (it != routes.end()) handler = it->second;
    }
    if (!handler) {
      res.status = 404;
      return;
    }
    FakeResponse out = handler(rec);
    res.status = out.status;
    for (const auto& [k, v] : out.headers) res.set_header(k, v);
    if (out.stream) {
      const std::size_t announced = out.announced_length.value_or(out.body.size());
      // The provider runs after serve() has returned, so it holds its own copy of the stream
      // function. With 1000 bytes announced and 400 written it returns false, even if the stream
      // function returned true.
      res.set_content_provider(announced, out.content_type,
                               [stream = out.stream, announced](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 std::size_t written = 0;
                                 const bool ok = stream([&](std::string_view piece) {
                                   written += piece.size();
                                   return sink.write(piece.data(), piece.size());
                                 });
                                 return ok && written >= announced;  // false drops the connection
                               });
      return;
    }
    res.set_content(out.body, out.content_type);
  }
};

FakePeer::FakePeer() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Patch(".*", handler);
  // Small pieces of a streamed body go out at once instead of waiting to be merged.
  impl_->server.set_tcp_nodelay(true);
  // Binding happens here and not on the server thread, so the port is known on return and a
  // failure can be thrown to the test.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) {
    throw std::runtime_error("fake peer: cannot bind");
  }
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // A peer destroyed right away thus cannot call stop() before the server loop has begun.
  while (!impl_->server.is_running()) {
    std::this_thread::yield();
  }
}

FakePeer::~FakePeer() {
  // listen_after_bind returns only once the server stops, so the join must come second.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FakePeer::On(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{method, path}] = std::move(handler);
}

void FakePeer::On(const std::string& method, const std::string& path, FakeResponse response) {
  On(method, path, [response](const RecordedRequest&) { return response; });
}

int FakePeer::Port() const { return impl_->port; }

std::string FakePeer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<RecordedRequest> FakePeer::Requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy made under the lock, so the caller can walk it while new requests arrive.
  return impl_->requests;
}

void FakePeer::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

std::string ReadTestData(const std::string& relative_path) {
  const std::string path = std::string(KORVANE_SOURCE_DIR) + "/tests/" + relative_path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("test data not found: " + path);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace korvane::testsupport
