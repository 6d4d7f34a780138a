#pragma once
// Waiting for a condition in tests without sleeping a fixed time.

#include <chrono>
#include <functional>

namespace korvane::testsupport {

// Polls `condition` every few milliseconds until it holds or `timeout` passes;
// returns its last answer.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace korvane::testsupport
