#pragma once
// The middleware's connection to Redis, which only tracks whether Redis answers.
//
// Redis is optional: a Cache is always created, in normal mode when a first PING
// answers within 5 s and in degraded mode otherwise. A background check (every 30 s
// by default) moves it between the two modes and logs each change; Health moves it
// to degraded when its own PING fails, and never probes while degraded. The health
// and readiness endpoints report the mode. No cache entries are stored or read.
//
// All members are safe from any thread. IsAvailable never waits on the network.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "internal/cache/redis_client.hpp"
#include "internal/config/config.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::cache {

// Health's error while degraded.
inline constexpr core::ErrorCode kUnavailable{"cache unavailable"};

class Cache {
  struct Key {
    explicit Key() = default;
  };

 public:
  struct Options {
    // Time between two background checks; the first comes one interval after New.
    std::chrono::nanoseconds reconnect_interval = std::chrono::seconds{30};
  };

  // Connects, probes, and starts the background check. Never fails: an unreachable
  // Redis gives a degraded Cache and a warning in the log.
  [[nodiscard]] static core::Result<std::unique_ptr<Cache>> New(const config::RedisConfig& redis,
                                                                const config::CacheConfig& cache, Options options);
  [[nodiscard]] static core::Result<std::unique_ptr<Cache>> New(const config::RedisConfig& redis,
                                                                const config::CacheConfig& cache);

  // For New only: Key is private, so no one else can call it.
  Cache(Key, const config::RedisConfig& redis, const config::CacheConfig& cache, Options options);

  // Stops the background check and closes the connection unless Close already did.
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // True in normal mode.
  bool IsAvailable() const;

  // While degraded, kUnavailable at once. Otherwise a PING under the caller's
  // deadline, shortened to at most 2 s; a failure turns the mode degraded and gives
  // "Redis health check failed: <cause>". A PING cut short because the caller
  // cancelled says nothing about Redis and leaves the mode as it was.
  [[nodiscard]] core::Status Health(const core::Context& ctx);

  // The first call stops the background check (interrupting a check in flight) and
  // closes the connection; a later call gives kClientClosed.
  [[nodiscard]] core::Status Close();

  // The lifetimes the Cache was created with; nothing acts on them.
  const config::CacheConfig& Lifetimes() const { return lifetimes_; }

  // Background checks completed so far, for tests that wait for one.
  std::uint64_t CheckCountForTest() const { return checks_.load(); }

 private:
  void reconnectLoop();
  void check();
  // Turns the mode degraded; called with the client lock held.
  void setUnavailable();

  const config::CacheConfig lifetimes_;
  const Options options_;

  // client_mu_ guards client_ (hiredis is single-threaded). It is held across a
  // PING, so it is timed: a caller gives up at its own deadline.
  std::timed_mutex client_mu_;
  RedisClient client_;

  // mode_mu_ guards available_; it is never held across network calls. Lock order:
  // client_mu_, then mode_mu_, so that mode changes follow the order of the PINGs.
  mutable std::shared_mutex mode_mu_;
  bool available_ = false;

  // Cancelled once by Close: ends the background check's wait and its PING.
  core::Context stop_ = core::Context::Background().WithCancel();
  std::once_flag stop_once_;
  std::jthread reconnect_;
  std::atomic<std::uint64_t> checks_{0};
};

}  // namespace korvane::cache
