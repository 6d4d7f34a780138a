// The HTTP listener: accepting (under the connection cap, backing off while out
// of descriptors), the I/O threads, serving and the drain at shutdown. Each
// connection's reading and writing is in http_connection.cpp.
#include "internal/server/http_server.hpp"

#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>

#include "internal/logging/logging.hpp"
#include "internal/server/http_server_impl.hpp"

namespace korvane::server {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Accept failures (out of descriptors, mostly) are retried after this, doubling up
// to the maximum, so that the loop does not spin while nothing can be accepted.
constexpr auto kAcceptBackoffMin = std::chrono::milliseconds(5);
constexpr auto kAcceptBackoffMax = std::chrono::seconds(1);

// Descriptors kept for the rest of the process (database, Redis, supplier calls,
// files) when the connection cap is taken from the descriptor limit.
std::size_t connectionCap(std::size_t configured) {
  if (configured > 0) {
    return configured;
  }
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) {
    return 1 << 20;
  }
  const auto limit = static_cast<std::size_t>(lim.rlim_cur);
  const std::size_t reserve = std::max<std::size_t>(64, limit / 8);
  return limit > reserve + 16 ? limit - reserve : 16;
}

// One I/O thread per core the process may run on (at least two): more than that
// only switch among themselves. The machine's core count overstates it where the
// process is confined to a few cores.
std::size_t ioThreadCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  const auto cores = allowed > 0 ? static_cast<unsigned>(allowed) : std::thread::hardware_concurrency();
  return std::max(2u, cores);
}

}  // namespace

HTTPServer::Impl::Impl(HTTPServerSettings s)
    : settings(std::move(s)), workers(settings.max_threads, settings.worker_idle_timeout) {}

std::string HTTPServer::Impl::addr() const { return fmt::format("{}:{}", settings.host, settings.port); }

void HTTPServer::Impl::signalStop() const {
  if (stop_fd.Get() >= 0) {
    static_cast<void>(::eventfd_write(stop_fd.Get(), 1));
  }
}

void HTTPServer::Impl::sessionEnded(const std::shared_ptr<Session>& s) {
  bool resume = false;
  bool wake = false;
  {
    std::lock_guard lock(mu);
    sessions.erase(s);
    if (accept_paused && sessions.size() < max_connections && !stopping) {
      accept_paused = false;
      resume = true;
    }
    // Only a drain waits for connections to end: waking the serving thread at
    // every close would cost two thread switches per connection.
    wake = stopping && sessions.empty();
  }
  if (wake) {
    cv.notify_all();
  }
  if (resume) {
    net::post(accept_strand, [this] { accept(); });
  }
}

void HTTPServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), accepted_peer, [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open()) {
        return;  // closed by Shutdown
      }
      acceptFailed(ec);
      return;
    }
    accept_backoff = std::chrono::milliseconds(0);
    socket.set_option(tcp::no_delay(true), ec);
    std::shared_ptr<Session> session;
    bool more = true;
    try {
      session = newSession(std::move(socket), accepted_peer);
      std::lock_guard lock(mu);
      if (stopping) {
        return;
      }
      sessions.insert(session);
      if (sessions.size() >= max_connections) {
        accept_paused = true;
        more = false;
      }
    } catch (const std::exception& e) {
      logging::WithField("error", e.what()).Error("HTTP connection failed");
      session.reset();
    }
    if (session) {
      startSession(session);
    }
    if (more) {
      accept();
    }
  });
}

void HTTPServer::Impl::acceptFailed(const beast::error_code& ec) {
  accept_backoff = accept_backoff.count() == 0
                       ? kAcceptBackoffMin
                       : std::min<std::chrono::milliseconds>(accept_backoff * 2, kAcceptBackoffMax);
  logging::WithField("error", ec.message())
      .WithField("retry_ms", static_cast<std::int64_t>(accept_backoff.count()))
      .Warn("HTTP accept failed");
  accept_timer.expires_after(accept_backoff);
  accept_timer.async_wait([this](beast::error_code wait_ec) {
    if (!wait_ec && acceptor.is_open()) {
      accept();
    }
  });
}

HTTPServer::HTTPServer(HTTPServerSettings settings, Handler handler, Handler too_large)
    : impl_(std::make_shared<Impl>(std::move(settings))) {
  impl_->io_threads = ioThreadCount();
  impl_->handler = std::move(handler);
  impl_->too_large = std::move(too_large);
}

HTTPServer::~HTTPServer() {
  // A Serve still running on another thread holds its own reference to the state
  // and finishes on it; here it is only told to end.
  std::set<std::shared_ptr<Impl::Session>> open;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    open.swap(impl_->sessions);
  }
  impl_->signalStop();
  impl_->cv.notify_all();
  impl_->ioc.stop();
  impl_->workers.Shutdown();
}

std::string HTTPServer::Addr() const { return impl_->addr(); }

std::size_t HTTPServer::WorkerThreadsForTest() const { return impl_->workers.Threads(); }

core::Status HTTPServer::Listen() {
  tcp::acceptor& a = impl_->acceptor;
  beast::error_code ec;
  tcp::endpoint endpoint;
  const auto port = static_cast<unsigned short>(impl_->settings.port);
  if (impl_->settings.host.empty()) {
    // Every address: one IPv6 socket that takes IPv4 too, or IPv4 alone where the
    // host has no IPv6.
    endpoint = tcp::endpoint(tcp::v6(), port);
    a.open(tcp::v6(), ec);
    if (!ec) a.set_option(net::ip::v6_only(false), ec);
    if (ec) {
      beast::error_code ignored;
      a.close(ignored);
      ec = {};
      endpoint = tcp::endpoint(tcp::v4(), port);
      a.open(tcp::v4(), ec);
    }
  } else {
    const auto address = net::ip::make_address(impl_->settings.host, ec);
    if (ec) {
      return core::Fail(core::Errorf("listen tcp {}: {}", Addr(), ec.message()));
    }
    endpoint = tcp::endpoint(address, port);
    a.open(endpoint.protocol(), ec);
  }
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (ec) {
    beast::error_code ignored;
    a.close(ignored);
    return core::Fail(core::Errorf("listen tcp {}: bind: {}", Addr(), ec.message()));
  }
  a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return core::Fail(core::Errorf("listen tcp {}: listen: {}", Addr(), ec.message()));
  }
  impl_->port = a.local_endpoint().port();
  return {};
}

int HTTPServer::Port() const { return impl_->port; }

core::Status HTTPServer::Serve() {
  // The server object may be destroyed as soon as a shutdown has seen serving end,
  // while this thread still unwinds; the state stays alive until it has.
  const std::shared_ptr<Impl> impl = impl_;
  {
    std::lock_guard lock(impl->mu);
    impl->accepting = true;
  }
  // Keeps the I/O threads running while no operation is pending, as when every
  // connection is busy in a handler during a drain.
  auto work = net::make_work_guard(impl->ioc);
  impl->max_connections = connectionCap(impl->settings.max_connections);
  net::post(impl->accept_strand, [impl = impl.get()] { impl->accept(); });
  std::vector<std::thread> io;
  for (std::size_t i = 0; i < impl->io_threads; ++i) {
    io.emplace_back([impl = impl.get()] {
      // Every step of a connection catches its own faults; this is the last line,
      // so that nothing ends the process from here.
      while (true) {
        try {
          impl->ioc.run();
          return;
        } catch (const std::exception& e) {
          logging::WithField("error", e.what()).Error("HTTP I/O thread fault");
        } catch (...) {
          logging::WithField("error", "unknown fault").Error("HTTP I/O thread fault");
        }
      }
    });
  }
  // Serving ends once a shutdown has begun and every connection has closed.
  {
    std::unique_lock lock(impl->mu);
    impl->cv.wait(lock, [&impl] { return impl->stopping && impl->sessions.empty(); });
  }
  work.reset();
  impl->ioc.stop();
  for (auto& t : io) t.join();
  impl->workers.Shutdown();
  {
    std::lock_guard lock(impl->mu);
    impl->serve_done = true;
  }
  impl->cv.notify_all();
  return {};
}

core::Status HTTPServer::Shutdown(const core::Context& ctx) {
  std::vector<std::shared_ptr<Impl::Session>> open;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    open.assign(impl_->sessions.begin(), impl_->sessions.end());
  }
  impl_->signalStop();
  impl_->cv.notify_all();
  net::post(impl_->accept_strand, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->accept_timer.cancel();
  });
  // Idle connections close now; busy ones after their answer.
  for (auto& s : open) {
    Impl::closeIfIdle(s);
  }
  std::unique_lock lock(impl_->mu);
  const auto done = [this] { return impl_->serve_done || (!impl_->accepting && impl_->sessions.empty()); };
  while (!done()) {
    auto wait = std::chrono::milliseconds(50);
    if (auto left = ctx.Remaining()) {
      wait =
          std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*left) + std::chrono::milliseconds(1));
    }
    impl_->cv.wait_for(lock, wait, done);
    if (!done() && ctx.Done()) {
      return core::Fail(ctx.Err().value_or(core::Error(core::kDeadlineExceeded)));
    }
  }
  return {};
}

}  // namespace korvane::server
