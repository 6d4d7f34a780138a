/*
 * Listens on a loopback port chosen by the system and passes bytes both ways between each client
 * and the target port, until a client sends the cut text. One thread accepts, and each accepted
 * client gets a thread that owns both sockets and closes them when it ends. Waits are limited to
 * 50 ms, so the threads notice stop_ soon after the destructor sets it and can be joined.
 */
#include "tests/e2e/db_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace korvane::e2e {
namespace {

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// send() may take only part of the buffer, so the rest goes in further rounds. MSG_NOSIGNAL makes
// a write to a closed peer return an error instead of raising SIGPIPE, which would end the test
// process.
bool sendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const auto sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

CuttingRelay::CuttingRelay(int target_port, std::string cut_on)
    : target_port_(target_port), cut_on_(std::move(cut_on)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("relay: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

CuttingRelay::~CuttingRelay() {
  stop_ = true;
  // The acceptor is joined first: after that nothing can add to relays_ while the loop below joins
  // them.
  acceptor_.join();
  std::lock_guard lock(mu_);
  for (auto& t : relays_) t.join();
  ::close(listen_fd_);
}

void CuttingRelay::acceptLoop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

void CuttingRelay::relay(int client) {
  const int server = connectLoopback(target_port_);
  if (server < 0) {
    ::close(client);
    return;
  }
  // The text may arrive split over two reads: the tail of the last read is kept.
  std::string seen;
  char buf[16384];
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  bool open = true;
  while (open && !stop_) {
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const auto n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      if (i == 0) {
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find(cut_on_) != std::string::npos) {
          // The read that completes the text is dropped, not forwarded, so the server does not
          // receive the whole of it.
          ++cuts_;
          open = false;
          break;
        }
        // A tail as long as cut_on_ is enough: of a 16-byte text, at most 15 bytes can be waiting
        // for the next read to complete them.
        if (seen.size() > cut_on_.size()) seen.erase(0, seen.size() - cut_on_.size());
      }
      open = sendAll(fds[1 - i].fd, buf, static_cast<std::size_t>(n));
    }
  }
  ::close(client);
  ::close(server);
}

}  // namespace korvane::e2e
