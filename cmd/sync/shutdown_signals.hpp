#pragma once
// SIGINT and SIGTERM taken as values for the daemon: blocked from construction on,
// in the calling thread and every thread it starts later, and read one at a time
// with Wait. Construct it before any thread starts, or a signal may land on a
// thread that still has the default action and end the process.
//
// The signals stay blocked for the rest of the process: a second signal during
// the daemon's stop then neither interrupts the stop nor ends the process early.

#include <csignal>

namespace korvane::synccmd {

class ShutdownSignals {
 public:
  ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // Blocks until SIGINT or SIGTERM arrives; the signal's number.
  int Wait();

 private:
  sigset_t set_;
};

// "interrupt" for SIGINT, "terminated" for SIGTERM, as operators know them.
const char* signalDescription(int signal);

}  // namespace korvane::synccmd
