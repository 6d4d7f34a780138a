/*
 * Refills tokens from elapsed time when asked, under one lock, instead of by timer.
 */
#include "internal/server/token_bucket.hpp"

#include <algorithm>

namespace korvane::server {

TokenBucket::TokenBucket(double rate, double burst, Clock::time_point now)
    : rate_(rate), burst_(burst), tokens_(burst), last_(now) {}

bool TokenBucket::Allow(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (now > last_) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    // With rate 10 and burst 20, 0.5 s adds 5 tokens, capped at 20.
    tokens_ = std::min(burst_, tokens_ + elapsed * rate_);
    last_ = now;
  }
  if (tokens_ < 1) {
    return false;
  }
  tokens_ -= 1;
  return true;
}

}  // namespace korvane::server
