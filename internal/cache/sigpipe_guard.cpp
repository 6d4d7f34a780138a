// Per-thread SIGPIPE suppression around hiredis calls.

#include "internal/cache/sigpipe_guard.hpp"

#include <pthread.h>

#include <ctime>

namespace korvane::cache {
namespace {

// Blocks SIGPIPE on the calling thread for a guard's lifetime, then consumes one that became
// pending and restores the saved mask, so a guard must be destroyed on the thread that created it.
sigset_t sigpipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
  const sigset_t set = sigpipeOnly();
  pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
  was_pending_ = sigpipePending();
}

SigpipeGuard::~SigpipeGuard() {
  if (!was_pending_ && sigpipePending()) {
    const sigset_t set = sigpipeOnly();
    const timespec now{0, 0};
    // Has to come before the mask is restored, or the pending signal would be delivered at that
    // moment; the zero timeout makes it return at once.
    sigtimedwait(&set, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace korvane::cache
