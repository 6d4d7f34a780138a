/*
 * Finds or creates a client's token bucket, takes a token from it, and sweeps out quiet clients on
 * a background thread. Known clients need only the shared map lock; creating or sweeping takes it
 * exclusively.
 */
#include "internal/server/rate_limiter.hpp"

namespace korvane::server {

RateLimiter::RateLimiter(int rps, int burst, Options options) : rps_(rps), burst_(burst), options_(std::move(options)) {
  sweeper_ = std::jthread([this](std::stop_token stop) { cleanupLoop(stop); });
}

RateLimiter::~RateLimiter() {
  // sweeper_ is the last member, so it is joined before the locks and map its thread uses are
  // destroyed.
  sweeper_.request_stop();
  sweep_cv_.notify_all();
}

bool RateLimiter::Allow(std::string_view client) {
  const Clock::time_point now = options_.now();
  // The token is taken outside the map's lock: the bucket has its own.
  return getLimiter(client, now).Allow(now);
}

TokenBucket& RateLimiter::getLimiter(std::string_view key, Clock::time_point now) {
  const Clock::rep ticks = now.time_since_epoch().count();
  {
    std::shared_lock lock(mu_);
    if (auto it = limiters_.find(key); it != limiters_.end()) {
      it->second->lastSeen.store(ticks, std::memory_order_relaxed);
      return it->second->limiter;
    }
  }
  std::unique_lock lock(mu_);
  // Another request of the same client may have created it meanwhile: both then
  // share that one bucket.
  auto [it, created] = limiters_.try_emplace(std::string(key), nullptr);
  // The null placeholder is filled before the exclusive lock is released, so no other thread meets
  // an empty entry.
  if (created) {
    it->second = std::make_unique<ipEntry>(rps_, burst_, now);
  } else {
    it->second->lastSeen.store(ticks, std::memory_order_relaxed);
  }
  return it->second->limiter;
}

void RateLimiter::cleanup() {
  std::unique_lock lock(mu_);
  const Clock::time_point now = options_.now();
  std::erase_if(limiters_, [&](const auto& kv) {
    // An entry seen exactly one ttl ago stays; it must be older to go.
    const Clock::time_point seen{Clock::duration(kv.second->lastSeen.load(std::memory_order_relaxed))};
    return now - seen > options_.ttl;
  });
}

std::size_t RateLimiter::ClientCountForTest() const {
  std::shared_lock lock(mu_);
  return limiters_.size();
}

void RateLimiter::cleanupLoop(std::stop_token stop) {
  std::unique_lock lock(sweep_mu_);
  while (!stop.stop_requested()) {
    // False means either timeout or stop, hence the check before sweeping.
    if (!sweep_cv_.wait_for(lock, stop, options_.sweep_interval, [] { return false; })) {
      if (stop.stop_requested()) {
        return;
      }
      // sweep_mu_ serves only the wait, so it is not held while cleanup takes mu_.
      lock.unlock();
      cleanup();
      lock.lock();
    }
  }
}

}  // namespace korvane::server
