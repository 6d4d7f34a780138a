#pragma once
// Module-internal: the HTTP listener's state, shared by the listener
// (http_server.cpp: accepting, serving, shutting down) and its connections
// (http_connection.cpp).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "internal/server/http_server.hpp"
#include "internal/server/task_queue.hpp"

namespace korvane::server {
namespace detail {

// A descriptor that closes with its owner.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace detail

struct HTTPServer::Impl {
  class Session;

  HTTPServerSettings settings;
  Handler handler;
  Handler too_large;
  using tcp = boost::asio::ip::tcp;

  std::size_t io_threads = 0;
  boost::asio::io_context ioc;
  // On a strand of its own with its back-off timer: Shutdown closes both from
  // another thread.
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand{boost::asio::make_strand(ioc)};
  tcp::acceptor acceptor{accept_strand};
  boost::asio::steady_timer accept_timer{accept_strand};
  std::chrono::milliseconds accept_backoff{0};
  // The address of the client being accepted, filled in by accept itself (no
  // getpeername per connection). On the accept strand only.
  tcp::endpoint accepted_peer;
  std::atomic<int> port{0};
  // Handlers run here, not on the I/O threads: they may block for seconds.
  detail::DynamicTaskQueue workers;
  // Readable once a shutdown has begun: wakes the workers that wait for a client's
  // body.
  detail::OwnedFd stop_fd{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
  std::size_t max_connections = 0;

  // Set once a shutdown has begun; read by every request.
  std::atomic<bool> stopping{false};
  // mu guards sessions, accepting, accept_paused and serve_done.
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<Session>> sessions;
  bool accepting = false;
  // Set while the connection cap stops accepting; the next connection to end
  // resumes it.
  bool accept_paused = false;
  bool serve_done = false;

  explicit Impl(HTTPServerSettings s);

  std::string addr() const;
  // A shutdown has begun: every wait for a body ends.
  void signalStop() const;
  void accept();
  void acceptFailed(const boost::system::error_code& ec);
  // A connection has closed: forgets it, and resumes accepting if the cap had
  // stopped it.
  void sessionEnded(const std::shared_ptr<Session>& s);

  // Of a connection (http_connection.cpp): a new one on an accepted socket, not
  // reading yet; starting its first read; closing it if it waits for a request
  // (a busy one closes after its answer). Any thread.
  std::shared_ptr<Session> newSession(tcp::socket socket, const tcp::endpoint& peer);
  static void startSession(const std::shared_ptr<Session>& s);
  static void closeIfIdle(const std::shared_ptr<Session>& s);
};

}  // namespace korvane::server
