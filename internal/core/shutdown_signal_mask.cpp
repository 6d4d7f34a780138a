#include "internal/core/shutdown_signal_mask.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace korvane::core {

sigset_t ShutdownSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

Status BlockShutdownSignals() {
  const sigset_t set = ShutdownSignalSet();
  if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return Fail(Errorf("block signals: {}", std::strerror(rc)));
  }
  return {};
}

void EndWithSignal(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  // Pending on this thread while it is blocked here; delivered, with the default
  // action, the moment it is unblocked.
  ::raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::_exit(128 + sig);  // not reached
}

}  // namespace korvane::core
