#pragma once
// Per-client rate limiting: one token bucket per client address, dropped after the
// client has been quiet for ten minutes by a sweep that runs every minute.
//
// Memory grows with the number of addresses seen in the last ten to eleven minutes.
// Safe for concurrent use; the sweep runs on a thread the limiter owns and stops
// with it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "internal/server/token_bucket.hpp"

namespace korvane::server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    std::chrono::nanoseconds ttl = std::chrono::minutes(10);
    std::chrono::nanoseconds sweep_interval = std::chrono::minutes(1);
    // The time source of buckets and sweeps; tests move it by hand.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  // `rps` tokens per second, `burst` at most; starts the sweep.
  RateLimiter(int rps, int burst, Options options);
  RateLimiter(int rps, int burst) : RateLimiter(rps, burst, Options{}) {}
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token for `client` now; false when its bucket is empty. Also notes the
  // client as seen, allowed or not.
  bool Allow(std::string_view client);

  // One sweep now: drops entries quiet for longer than the ttl.
  void cleanup();
  std::size_t ClientCountForTest() const;

 private:
  struct ipEntry {
    ipEntry(double rps, double burst, Clock::time_point now)
        : limiter(rps, burst, now), lastSeen(now.time_since_epoch().count()) {}
    TokenBucket limiter;
    // Clock ticks of the client's latest request; written under the read lock, so
    // it is atomic.
    std::atomic<Clock::rep> lastSeen;
  };
  // Hashing by string_view so a lookup needs no temporary string.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };

  TokenBucket& getLimiter(std::string_view key, Clock::time_point now);
  void cleanupLoop(std::stop_token stop);

  const double rps_;
  const double burst_;
  const Options options_;

  // mu_ guards the map; entries are never moved (unique_ptr), so a bucket found
  // under the lock stays valid after it until a sweep drops it, and a sweep only
  // drops entries idle for minutes.
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<ipEntry>, KeyHash, std::equal_to<>> limiters_;

  std::mutex sweep_mu_;
  std::condition_variable_any sweep_cv_;
  std::jthread sweeper_;
};

}  // namespace korvane::server
