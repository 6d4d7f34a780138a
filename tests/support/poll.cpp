/*
 * Repeats a check every 5 ms against a steady-clock deadline, asking before it looks at the clock,
 * so a zero timeout still gets one check.
 */
#include "tests/support/poll.hpp"

#include <thread>

namespace korvane::testsupport {

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace korvane::testsupport
