#pragma once
// SignalPipe: SIGINT, SIGTERM and SIGWINCH turned into bytes on a pipe that the
// event loop waits on, while the manager's screen is up.
//
// A handler (which only writes the signal's number to the pipe) is installed in
// place of the current dispositions, and the three signals are unblocked on the
// calling thread; both are put back when the SignalPipe is destroyed. This works
// whichever thread the kernel picks for a signal. Only one may exist at a time:
// the handler finds the pipe through the one process-wide slot a handler can use.

#include <signal.h>

#include <memory>
#include <utility>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/tui/wake_pipe.hpp"

namespace korvane::tui {

class SignalPipe {
 public:
  [[nodiscard]] static core::Result<std::unique_ptr<SignalPipe>> Install();
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Readable when a signal has arrived.
  int ReadFd() const { return pipe_.ReadFd(); }
  // The signals that arrived since the last call, in order.
  std::vector<int> Take();

 private:
  explicit SignalPipe(WakePipe pipe) : pipe_(std::move(pipe)) {}

  WakePipe pipe_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldWinch_ {};
  sigset_t oldMask_{};
};

}  // namespace korvane::tui
