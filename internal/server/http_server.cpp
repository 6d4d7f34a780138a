#include "internal/server/http_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <httplib.h>

#include "internal/logging/logging.hpp"
#include "internal/server/query_string.hpp"
#include "internal/server/task_queue.hpp"

namespace korvane::server {
namespace {

using Clock = std::chrono::steady_clock;

// Set when our chain answered the request this thread is serving: the library calls
// its error handler for every answer of 400 or more, ours included, and only its own
// refusals (a body over the cap) must be answered by the error handler.
thread_local bool t_answered_by_chain = false;

// The library's server with access to its listening socket.
class ListeningServer : public httplib::Server {
 public:
  int ListenFd() const { return svr_sock_; }
};

class TaskQueueAdapter : public httplib::TaskQueue {
 public:
  explicit TaskQueueAdapter(std::size_t max_threads) : queue_(max_threads) {}
  void enqueue(std::function<void()> fn) override { queue_.Enqueue(std::move(fn)); }
  void shutdown() override { queue_.Shutdown(); }

 private:
  detail::DynamicTaskQueue queue_;
};

std::pair<time_t, time_t> secondsAndMicros(std::chrono::nanoseconds d) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return {static_cast<time_t>(us / 1000000), static_cast<time_t>(us % 1000000)};
}

bool hasBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) {
    return true;
  }
  const std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

// Why binding `host:port` fails, read from a probe socket of our own (the library
// reports only that it failed).
std::string bindFailureReason(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    return std::strerror(errno);
  }
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return "invalid address";
  }
  std::string reason = "address unavailable";
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    reason = std::strerror(errno);
  }
  ::close(fd);
  return reason;
}

// Our open connections: sockets of this process whose local port is the listener's
// and that have a peer. The library keeps its connection sockets to itself, so
// shutdown finds them here.
std::vector<std::pair<int, std::string>> connectionSockets(int port) {
  std::vector<std::pair<int, std::string>> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return out;
  }
  while (dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) {
      continue;
    }
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
      continue;
    }
    int local_port = -1;
    if (local.ss_family == AF_INET) {
      local_port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    } else if (local.ss_family == AF_INET6) {
      local_port = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    }
    sockaddr_storage peer{};
    len = sizeof peer;
    if (local_port != port || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      continue;
    }
    char host[INET6_ADDRSTRLEN] = {};
    int peer_port = 0;
    if (peer.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<sockaddr_in*>(&peer);
      ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
      peer_port = ntohs(a->sin_port);
    } else if (peer.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<sockaddr_in6*>(&peer);
      ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
      peer_port = ntohs(a->sin6_port);
    }
    out.emplace_back(fd, fmt::format("{}:{}", host, peer_port));
  }
  ::closedir(dir);
  return out;
}

}  // namespace

struct HTTPServer::Impl {
  HTTPServerSettings settings;
  Handler handler;
  Handler too_large;
  ListeningServer svr;

  // Peers ("addr:port") of connections between reading a request and having
  // written its answer; shutdown leaves their sockets alone. busy_mu guards busy.
  std::mutex busy_mu;
  std::unordered_set<std::string> busy;

  static std::string peerKey(const httplib::Request& req) {
    return fmt::format("{}:{}", req.remote_addr, req.remote_port);
  }
  std::atomic<int> port{0};
  bool listening = false;

  // done_mu guards served and serve_result: set once Serve has returned.
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool served = false;

  std::string host() const { return settings.host.empty() ? "0.0.0.0" : settings.host; }

  Request toRequest(const httplib::Request& req) const {
    Request r;
    r.method = req.method;
    r.path = req.path;
    const auto q = req.target.find('?');
    if (q != std::string::npos) {
      r.query = ParseQueryString(std::string_view(req.target).substr(q + 1));
    }
    for (const auto& [name, value] : req.headers) {
      // The library adds these two of its own; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
        continue;
      }
      r.headers.Add(name, value);
    }
    r.body = req.body;
    r.remote_addr = fmt::format("{}:{}", req.remote_addr, req.remote_port);
    return r;
  }

  static void toWire(Response&& res, httplib::Response& out) {
    out.status = res.status;
    std::string content_type;
    for (auto& [name, value] : res.headers.All()) {
      if (handlers::EqualFoldASCII(name, "Content-Type")) {
        content_type = value;
      } else {
        out.headers.emplace(name, value);
      }
    }
    if (res.stream) {
      auto stream = std::make_shared<Response::Stream>(std::move(res.stream));
      out.set_chunked_content_provider(
          content_type.empty() ? "application/octet-stream" : content_type,
          [stream](size_t, httplib::DataSink& sink) {
            bool ok = true;
            try {
              (*stream)([&](std::string_view chunk) {
                if (!ok || chunk.empty()) {
                  return ok;
                }
                ok = sink.write(chunk.data(), chunk.size());
                return ok;
              });
            } catch (const std::exception& e) {
              logging::WithField("panic", e.what()).Error("Panic recovered");
              ok = false;
            } catch (...) {
              logging::WithField("panic", "unknown fault").Error("Panic recovered");
              ok = false;
            }
            if (ok) {
              sink.done();
            }
            return ok;
          });
      return;
    }
    if (!content_type.empty()) {
      out.headers.emplace("Content-Type", content_type);
    }
    out.body = std::move(res.body);
  }

  void dispatch(const httplib::Request& req, httplib::Response& res, const Handler& chain) {
    t_answered_by_chain = true;
    const Clock::time_point deadline = Clock::now() + settings.write_timeout;
    Request r = toRequest(req);
    r.ctx = core::Context::Background().WithDeadline(deadline);
    Response answer = chain(r);
    if (!answer.stream && Clock::now() > deadline) {
      // Too late to answer: the client gets the connection closed, as it would
      // when a whole-answer write deadline had passed.
      res.status = answer.status;
      res.set_content_provider(
          1, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    toWire(std::move(answer), res);
  }
};

HTTPServer::HTTPServer(HTTPServerSettings settings, Handler handler, Handler too_large)
    : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
  impl_->handler = std::move(handler);
  impl_->too_large = std::move(too_large);
  Impl* impl = impl_.get();
  httplib::Server& svr = impl->svr;

  const std::size_t max_threads = impl->settings.max_threads;
  svr.new_task_queue = [max_threads] { return new TaskQueueAdapter(max_threads); };
  svr.set_tcp_nodelay(true);
  // Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which would let
  // a second server share a port that is already taken.
  svr.set_socket_options([](int fd) {
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto [rs, rus] = secondsAndMicros(impl->settings.read_timeout);
  svr.set_read_timeout(rs, rus);
  auto [ws, wus] = secondsAndMicros(impl->settings.write_timeout);
  svr.set_write_timeout(ws, wus);
  // An idle keep-alive connection is closed after the read time-out; shutdown closes
  // idle ones at once.
  svr.set_keep_alive_timeout(std::max<time_t>(1, rs));
  svr.set_keep_alive_max_count(1000000);
  svr.set_payload_max_length(impl->settings.max_body_bytes);

  // Requests without a body are answered before the library looks for a route; the
  // others after it has read the body (within the cap), through the catch-all
  // routes below. Either way our chain and router do the routing.
  svr.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
    t_answered_by_chain = false;
    {
      std::lock_guard lock(impl->busy_mu);
      impl->busy.insert(Impl::peerKey(req));
    }
    if (hasBody(req)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    impl->dispatch(req, res, impl->handler);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Called once an answer has been written.
  svr.set_logger([impl](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(impl->busy_mu);
    impl->busy.erase(Impl::peerKey(req));
  });
  auto with_body = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->dispatch(req, res, impl->handler);
  };
  svr.Get(".*", with_body);
  svr.Post(".*", with_body);
  svr.Put(".*", with_body);
  svr.Patch(".*", with_body);
  svr.Delete(".*", with_body);
  svr.Options(".*", with_body);
  svr.set_error_handler(httplib::Server::HandlerWithResponse([impl](const httplib::Request& req,
                                                                     httplib::Response& res) {
    if (t_answered_by_chain) {
      t_answered_by_chain = false;
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (res.status == 413) {
      impl->dispatch(req, res, impl->too_large);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }));
}

HTTPServer::~HTTPServer() {
  if (impl_->listening) {
    impl_->svr.stop();
  }
}

std::string HTTPServer::Addr() const { return fmt::format("{}:{}", impl_->settings.host, impl_->settings.port); }

core::Status HTTPServer::Listen() {
  const std::string host = impl_->host();
  bool ok = false;
  if (impl_->settings.port == 0) {
    const int port = impl_->svr.bind_to_any_port(host);
    ok = port > 0;
    impl_->port = std::max(port, 0);
  } else {
    ok = impl_->svr.bind_to_port(host, impl_->settings.port);
    impl_->port = impl_->settings.port;
  }
  if (!ok) {
    return core::Fail(
        core::Errorf("listen tcp {}: bind: {}", Addr(), bindFailureReason(host, impl_->settings.port)));
  }
  // The library listens with a backlog of 5, which drops connection attempts of a
  // burst of clients (they retry after a second or more); a second listen() raises it.
  ::listen(impl_->svr.ListenFd(), SOMAXCONN);
  impl_->listening = true;
  return {};
}

int HTTPServer::Port() const { return impl_->port; }

core::Status HTTPServer::Serve() {
  const bool ok = impl_->svr.listen_after_bind();
  {
    std::lock_guard lock(impl_->done_mu);
    impl_->served = true;
  }
  impl_->done_cv.notify_all();
  if (!ok) {
    return core::Fail(core::Errorf("accept tcp {}: listener failed", Addr()));
  }
  return {};
}

void HTTPServer::closeIdleConnections() {
  for (const auto& [fd, peer] : connectionSockets(impl_->port)) {
    std::lock_guard lock(impl_->busy_mu);
    if (!impl_->busy.contains(peer)) {
      // Ends the wait for a next request at once. Only idle connections: the library
      // refuses to write an answer on a socket whose reading side has ended.
      ::shutdown(fd, SHUT_RD);
    }
  }
}

core::Status HTTPServer::Shutdown(const core::Context& ctx) {
  impl_->svr.stop();
  // Idle keep-alive connections would otherwise hold the drain until they time out;
  // busy ones close after their current answer, since the listener is gone.
  std::unique_lock lock(impl_->done_mu);
  while (!impl_->served) {
    lock.unlock();
    closeIdleConnections();
    lock.lock();
    auto wait = std::chrono::milliseconds(50);
    if (auto left = ctx.Remaining()) {
      if (*left <= std::chrono::nanoseconds::zero()) {
        return core::Fail(ctx.Err().value_or(core::Error(core::kDeadlineExceeded)));
      }
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*left) + std::chrono::milliseconds(1));
    }
    impl_->done_cv.wait_for(lock, wait, [this] { return impl_->served; });
    if (!impl_->served && ctx.Done()) {
      return core::Fail(ctx.Err().value_or(core::Error(core::kDeadlineExceeded)));
    }
  }
  return {};
}

}  // namespace korvane::server
