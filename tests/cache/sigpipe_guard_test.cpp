// SIGPIPE raised under the guard is swallowed, and the thread's mask comes back as it was.

#include "internal/cache/sigpipe_guard.hpp"

#include <pthread.h>

#include <gtest/gtest.h>

namespace korvane::cache {
namespace {

bool blocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

bool pending() {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, SIGPIPE) == 1;
}

TEST(SigpipeGuardTest, SwallowsSigpipeAndRestoresMask) {
  ASSERT_FALSE(blocked());
  {
    SigpipeGuard guard;
    EXPECT_TRUE(blocked());
    // Without the guard this ends the test binary.
    pthread_kill(pthread_self(), SIGPIPE);
    EXPECT_TRUE(pending());
  }
  EXPECT_FALSE(pending());
  EXPECT_FALSE(blocked());
}

TEST(SigpipeGuardTest, KeepsAnEarlierBlockAndPendingSignal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  pthread_kill(pthread_self(), SIGPIPE);
  { SigpipeGuard guard; }
  // Not ours to discard.
  EXPECT_TRUE(blocked());
  EXPECT_TRUE(pending());
  const timespec now{0, 0};
  sigtimedwait(&set, nullptr, &now);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace korvane::cache
