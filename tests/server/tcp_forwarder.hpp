#pragma once
// A TCP relay from a loopback port to another, opened when the test says: stands in
// for a database that comes up late.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace korvane::server::testing {

class TCPForwarder {
 public:
  TCPForwarder(int listen_port, int target_port) : listen_port_(listen_port), target_port_(target_port) {}
  ~TCPForwarder();
  TCPForwarder(const TCPForwarder&) = delete;
  TCPForwarder& operator=(const TCPForwarder&) = delete;

  // Starts accepting and relaying on its own threads.
  void Listen();

 private:
  void acceptLoop();
  static void relay(int client, int target_port, const std::atomic<bool>& stop);

  int listen_port_;
  int target_port_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> relays_;
};

}  // namespace korvane::server::testing
