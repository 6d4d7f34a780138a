#include "internal/tui/signal_pipe.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace korvane::tui {
namespace {

// The pipe's write end for the handler; -1 while no SignalPipe exists. A signal
// handler can reach nothing but process-wide state.
std::atomic<int> g_signal_fd{-1};

void onSignal(int sig) {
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
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return core::Fail(core::Errorf("signal pipe: {}", std::strerror(errno)));
  }
  int expected = -1;
  if (!g_signal_fd.compare_exchange_strong(expected, fds[1])) {
    close(fds[0]);
    close(fds[1]);
    return core::Fail(core::Error("signal pipe: already installed"));
  }
  std::unique_ptr<SignalPipe> pipe(new SignalPipe(fds[0], fds[1]));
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
  g_signal_fd.store(-1);
  close(readFd_);
  close(writeFd_);
}

std::vector<int> SignalPipe::Take() {
  std::vector<int> out;
  unsigned char buf[64];
  ssize_t n;
  while ((n = read(readFd_, buf, sizeof buf)) > 0) {
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace korvane::tui
