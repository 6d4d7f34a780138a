#include "internal/core/shutdown_signal_mask.hpp"

#include <pthread.h>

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

}  // namespace korvane::core
