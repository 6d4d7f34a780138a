#pragma once
// The signals that ask a program to stop (SIGINT and SIGTERM), and blocking them so
// that a thread of the program's own takes them (sigwait or a signalfd) and the stop
// runs as ordinary code rather than in a signal handler.
//
// Block them before the process starts any thread: threads inherit the mask, and a
// thread that left them unblocked would let the default action end the process.

#include <csignal>

#include "internal/core/error.hpp"

namespace korvane::core {

// SIGINT and SIGTERM.
sigset_t ShutdownSignalSet();

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread it starts
// later. They stay blocked; a signal that comes waits, pending, for whoever takes it.
[[nodiscard]] Status BlockShutdownSignals();

// Ends the process as `sig` would have with its default action, so that service
// managers see the usual stop: for a signal taken while it was blocked, once what
// the program opened is closed. Called on a thread that has the signal blocked.
[[noreturn]] void EndWithSignal(int sig);

}  // namespace korvane::core
