#pragma once
// SIGINT and SIGTERM for the daemon, watched from its first step. The signals are
// blocked from construction on, in the calling thread and every thread it starts
// later, and a thread of the object's own reads them from a signalfd. Construct it
// before any thread starts, or a signal may land on a thread that still has the
// default action and end the process.
//
// Until Started() a signal interrupts the start-up: StartupContext() is cancelled,
// so that a wait on the database ends at once, and the start-up then closes what
// it opened and ends the process as the signal would have (core::EndWithSignal). From
// Started() on, the first signal is the daemon's shutdown request, read with Wait.
//
// The signals stay blocked for the rest of the process: a second signal during
// the daemon's stop then neither interrupts the stop nor ends the process early.

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::synccmd {

class ShutdownSignals {
 public:
  // Blocks the signals and starts watching them.
  [[nodiscard]] static core::Result<std::unique_ptr<ShutdownSignals>> New();
  // Stops watching; the signals stay blocked.
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // Cancelled by the first signal, whenever it comes. For the waits of the
  // start-up only: the daemon's work must not end with it.
  const core::Context& StartupContext() const { return startup_; }

  // The signal that interrupted the start-up; nothing when none came before
  // Started().
  std::optional<int> Interrupted() const;

  // Ends the start-up. False when a signal came first: the start-up must then be
  // undone.
  [[nodiscard]] bool Started();

  // Blocks until the first signal; its number.
  int Wait();

 private:
  ShutdownSignals(int signal_fd, int wake_fd);
  void watch(std::stop_token stop);

  const int signal_fd_;
  const int wake_fd_;  // an eventfd that ends the watch
  core::Context startup_ = core::Context::Background().WithCancel();

  mutable std::mutex mu_;  // guards signal_ and started_
  std::condition_variable received_;
  std::optional<int> signal_;  // the first signal
  bool started_ = false;

  std::jthread watcher_;  // last: started once the state above exists
};

// "interrupt" for SIGINT, "terminated" for SIGTERM, as operators know them.
const char* signalDescription(int signal);

}  // namespace korvane::synccmd
