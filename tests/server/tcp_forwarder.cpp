/*
 * Relays bytes in both directions between clients of one loopback port and another loopback port.
 * Listen() binds and starts the acceptor thread, which gives each accepted connection a relay
 * thread of its own; that thread connects to the target and copies until either side ends. The
 * loops wait at most 50 ms in poll, so that they notice stop_ once the destructor has set it.
 */
#include "tests/server/tcp_forwarder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace korvane::server::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  return addr;
}

}  // namespace

TCPForwarder::~TCPForwarder() {
  stop_ = true;
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
  }
  // The acceptor has to be joined first: it is the thread that appends to relays_, which may be
  // walked once it has ended.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : relays_) t.join();
}

void TCPForwarder::Listen() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr = loopback(listen_port_);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("forwarder listen");
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void TCPForwarder::acceptLoop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) continue;
    relays_.emplace_back([this, client] { relay(client, target_port_, stop_); });
  }
}

void TCPForwarder::relay(int client, int target_port, const std::atomic<bool>& stop) {
  const int target = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(target_port);
  if (::connect(target, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(target);
    ::close(client);
    return;
  }
  pollfd fds[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
  char buf[16384];
  while (!stop) {
    if (::poll(fds, 2, 50) <= 0) continue;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        // End of stream, an error or a short send on one side ends the relay for both; fds[1 - i]
        // is the opposite side.
        if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) done = true;
      }
    }
    if (done) break;
  }
  ::close(target);
  ::close(client);
}

}  // namespace korvane::server::testing
