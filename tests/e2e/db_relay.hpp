#pragma once
// A TCP relay on loopback in front of the database that cuts every connection whose
// client sends a given text: how one LISTEN of the program under test is made to
// fail while the rest of its database traffic passes (the traffic is plain, the test
// cluster runs without TLS).

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::e2e {

class CuttingRelay {
 public:
  CuttingRelay(int target_port, std::string cut_on);
  ~CuttingRelay();
  CuttingRelay(const CuttingRelay&) = delete;
  CuttingRelay& operator=(const CuttingRelay&) = delete;

  int Port() const { return port_; }
  // How many connections were cut so far.
  int Cuts() const { return cuts_.load(); }

 private:
  void acceptLoop();
  void relay(int client);

  int target_port_;
  std::string cut_on_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> cuts_{0};
  std::thread acceptor_;
  std::mutex mu_;  // guards relays_
  std::vector<std::thread> relays_;
};

}  // namespace korvane::e2e
