#pragma once
// A token bucket: at most `burst` tokens, full at first, refilled continuously at
// `rate` tokens per second (fractions count). Taking never waits.
//
// Safe for concurrent use.

#include <chrono>
#include <mutex>

namespace korvane::server {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(double rate, double burst, Clock::time_point now);

  // Takes one token at `now` if one is there.
  bool Allow(Clock::time_point now);

 private:
  const double rate_;
  const double burst_;
  // mu_ guards tokens_ and last_.
  std::mutex mu_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace korvane::server
