#pragma once
// SIGINT and SIGTERM taken on a thread of their own with sigwait, so that shutdown
// runs as ordinary code (the HTTP library's stop is not async-signal-safe).
//
// core::BlockShutdownSignals must run before the process starts any thread: threads
// inherit the mask, and a thread that left the signals unblocked would let the
// default action end the process. From then on a signal ends nothing by itself:
// the entry point watches for one from the start (ShutdownSignals), so that one
// during start-up still stops the process.

#include <functional>
#include <thread>

namespace korvane::server {

// Calls `on_signal` with the signal number on its own thread for the first SIGINT or
// SIGTERM and takes (and ignores) any later one until destroyed. A signal that comes
// after it is destroyed waits, pending, for the next watcher.
class ShutdownSignals {
 public:
  explicit ShutdownSignals(std::function<void(int sig)> on_signal);
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace korvane::server
