#pragma once
// The yardstick of the server benchmark: a minimal Boost.Beast HTTP/1.1 server that
// answers every request with "pong", asynchronous on a pool of threads.

#include <memory>

namespace korvane::bench {

class BeastServer {
 public:
  // Listens on 127.0.0.1 and `port` (0: one chosen by the kernel), serving on
  // `threads` threads.
  explicit BeastServer(int threads, int port = 0);
  ~BeastServer();
  BeastServer(const BeastServer&) = delete;
  BeastServer& operator=(const BeastServer&) = delete;

  int Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::bench
