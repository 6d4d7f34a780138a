/*
 * Turns three signals into bytes that an event loop can wait for. Install claims the process-wide
 * slot, sets the handlers and then unblocks the signals; from there the handler writes each
 * signal's number and Take reads the numbers back. The destructor undoes these steps in reverse
 * order.
 */
#include "internal/tui/signal_pipe.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace korvane::tui {
namespace {

// The pipe's write end for the handler; -1 while no SignalPipe exists. A signal
// handler can reach nothing but process-wide state.
std::atomic<int> g_signal_fd{-1};

void onSignal(int sig) {
  // write can change errno, and the code that was interrupted must find its own value again.
  const int saved = errno;
  const int fd = g_signal_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = write(fd, &byte, 1);
  }
  errno = saved;
}

sigset_t handledSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGWINCH);
  return set;
}

}  // namespace

core::Result<std::unique_ptr<SignalPipe>> SignalPipe::Install() {
  auto wake = WakePipe::New();
  if (!wake) {
    return core::Fail(core::Wrap(wake.error(), "signal pipe"));
  }
  int expected = -1;
  // Claimed before any handler is set, so a second Install fails with the signal dispositions
  // untouched.
  if (!g_signal_fd.compare_exchange_strong(expected, wake->WriteFd())) {
    return core::Fail(core::Error("signal pipe: already installed"));
  }
  std::unique_ptr<SignalPipe> pipe(new SignalPipe(std::move(*wake)));
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &pipe->oldInt_);
  sigaction(SIGTERM, &sa, &pipe->oldTerm_);
  sigaction(SIGWINCH, &sa, &pipe->oldWinch_);
  const sigset_t set = handledSet();
  pthread_sigmask(SIG_UNBLOCK, &set, &pipe->oldMask_);
  return pipe;
}

SignalPipe::~SignalPipe() {
  pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  sigaction(SIGWINCH, &oldWinch_, nullptr);
  // Emptied before pipe_ is destroyed as a member and its descriptors go.
  g_signal_fd.store(-1);
}

std::vector<int> SignalPipe::Take() {
  std::vector<int> out;
  for (const char c : pipe_.TakeAll()) {
    out.push_back(static_cast<unsigned char>(c));
  }
  return out;
}

}  // namespace korvane::tui
