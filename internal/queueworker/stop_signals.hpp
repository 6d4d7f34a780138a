#pragma once
// SIGINT and SIGTERM turned into the cancellation of a worker's stop context.
//
// While at least one StopSignals lives, the process handles both signals itself: a
// handler writes one byte to a pipe (all a handler may safely do) and a thread of
// this module cancels the registered contexts. A handler rather than sigwait,
// because the worker runs among threads it did not start (the pool's canceller,
// the listener), any of which may receive the signal. When the last StopSignals
// ends, the dispositions found before the first are put back.

#include <list>

#include "internal/core/context.hpp"

namespace korvane::queueworker {

class StopSignals {
 public:
  // Cancels `stop` on the next SIGINT or SIGTERM until destroyed. Several may
  // live at once (workers on several threads); a signal cancels them all.
  explicit StopSignals(core::Context stop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::list<core::Context>::iterator entry_;  // in the process-wide list
};

}  // namespace korvane::queueworker
