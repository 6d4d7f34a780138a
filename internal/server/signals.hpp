#pragma once
// SIGINT and SIGTERM taken on a thread of their own with sigwait, so that shutdown
// runs as ordinary code (the HTTP library's stop is not async-signal-safe).
//
// BlockShutdownSignals must run before the process starts any thread: threads
// inherit the mask, and a thread that left the signals unblocked would let the
// default action end the process.

#include <functional>
#include <thread>

namespace korvane::server {

void BlockShutdownSignals();

// Calls `on_signal` on its own thread for the first SIGINT or SIGTERM and takes
// (and ignores) any later one until destroyed.
class ShutdownSignals {
 public:
  explicit ShutdownSignals(std::function<void()> on_signal);
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace korvane::server
