#pragma once
// A peer that accepts TCP connections on 127.0.0.1 and never says a word: the
// database (or supplier) that hangs after the connect, for tests of deadlines and
// of stopping while a program waits on it. Connections stay open until the object
// goes.

#include <atomic>
#include <thread>
#include <vector>

namespace korvane::testsupport {

class SilentServer {
 public:
  // Listens at once on a port of its own; throws when it cannot.
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int Port() const { return port_; }
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

 private:
  void serve(std::stop_token stop);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> connections_;  // the serving thread's alone
  std::jthread thread_;
};

}  // namespace korvane::testsupport
