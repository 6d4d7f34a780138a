#include "internal/server/signals.hpp"

#include <signal.h>

#include <ctime>

namespace korvane::server {
namespace {

sigset_t shutdownSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockShutdownSignals() {
  const sigset_t set = shutdownSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ShutdownSignals::ShutdownSignals(std::function<void()> on_signal) {
  thread_ = std::jthread([on_signal = std::move(on_signal)](std::stop_token stop) {
    const sigset_t set = shutdownSet();
    bool delivered = false;
    // Short waits so the thread notices it should end; a signal waits pending
    // meanwhile and is taken on the next round.
    const timespec tick{0, 100'000'000};
    while (!stop.stop_requested()) {
      if (sigtimedwait(&set, nullptr, &tick) > 0 && !delivered) {
        delivered = true;
        on_signal();
      }
    }
  });
}

ShutdownSignals::~ShutdownSignals() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace korvane::server
