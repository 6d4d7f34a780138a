#include "internal/server/signals.hpp"

#include <signal.h>

#include <ctime>

#include "internal/core/shutdown_signal_mask.hpp"

namespace korvane::server {

ShutdownSignals::ShutdownSignals(std::function<void(int sig)> on_signal) {
  thread_ = std::jthread([on_signal = std::move(on_signal)](std::stop_token stop) {
    const sigset_t set = core::ShutdownSignalSet();
    bool delivered = false;
    // Short waits so the thread notices it should end; a signal waits pending
    // meanwhile and is taken on the next round.
    const timespec tick{0, 100'000'000};
    while (!stop.stop_requested()) {
      const int sig = sigtimedwait(&set, nullptr, &tick);
      if (sig > 0 && !delivered) {
        delivered = true;
        on_signal(sig);
      }
    }
  });
}

ShutdownSignals::~ShutdownSignals() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace korvane::server
