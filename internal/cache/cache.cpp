// Normal and degraded mode of the Redis connection, the first probe, Health, and
// the background check that moves between the modes.

#include "internal/cache/cache.hpp"

#include <utility>

#include "internal/logging/logging.hpp"

namespace korvane::cache {
namespace {

// Covers connecting as well as the PING, for both the first probe and each background check.
constexpr auto kProbeTimeout = std::chrono::seconds{5};
constexpr auto kHealthTimeout = std::chrono::seconds{2};
constexpr auto kConnectTimeout = std::chrono::seconds{5};
// Applies per command; under Health the 2 s context is tighter, so its PING gets at most min(2 s,
// 3 s) = 2 s.
constexpr auto kIOTimeout = std::chrono::seconds{3};

constexpr std::string_view kStartDegraded = "Redis unavailable, cache running in degraded mode";
constexpr std::string_view kLost = "Redis connection lost, cache degraded";
constexpr std::string_view kRestored = "Redis reconnected, cache restored";

RedisSettings settingsOf(const config::RedisConfig& r) {
  RedisSettings s;
  s.host = r.Host;
  s.port = static_cast<int>(r.Port);
  s.password = r.Password;
  s.db = r.DB;
  s.connect_timeout = kConnectTimeout;
  s.io_timeout = kIOTimeout;
  return s;
}

// Takes the client lock, waiting no longer than the context allows.
core::Status lockUntil(std::unique_lock<std::timed_mutex>& lock, const core::Context& ctx) {
  const auto deadline = ctx.Deadline();
  // Without a deadline this blocks until the lock is free; the comma expression then supplies the
  // true that lock() does not return.
  if (deadline ? lock.try_lock_until(*deadline) : (lock.lock(), true)) {
    return {};
  }
  return core::Fail(ctx.Err().value_or(core::Error(core::kDeadlineExceeded)));
}

}  // namespace

Cache::Cache(Key /*unused*/, const config::RedisConfig& redis, const config::CacheConfig& cache, Options options)
    : lifetimes_(cache), options_(options), client_(settingsOf(redis)) {}

core::Result<std::unique_ptr<Cache>> Cache::New(const config::RedisConfig& redis, const config::CacheConfig& cache) {
  return New(redis, cache, Options{});
}

core::Result<std::unique_ptr<Cache>> Cache::New(const config::RedisConfig& redis, const config::CacheConfig& cache,
                                                Options options) {
  auto c = std::make_unique<Cache>(Key{}, redis, cache, options);
  core::Status ping;
  {
    std::unique_lock client_lock(c->client_mu_);
    ping = c->client_.Ping(c->stop_.WithTimeout(kProbeTimeout));
    std::unique_lock mode_lock(c->mode_mu_);
    c->available_ = ping.has_value();
  }
  if (!ping) {
    logging::WithField("error", ping.error()).Warn(kStartDegraded);
  }
  // Started last, once the first mode is set. The raw pointer stays valid because the destructor
  // calls Close, which joins the thread before any member is destroyed.
  c->reconnect_ = std::jthread([self = c.get()] { self->reconnectLoop(); });
  return c;
}

Cache::~Cache() { (void)Close(); }

bool Cache::IsAvailable() const {
  std::shared_lock lock(mode_mu_);
  return available_;
}

core::Status Cache::Health(const core::Context& ctx) {
  if (!IsAvailable()) {
    return core::Fail(core::Error(kUnavailable));
  }
  // A child's deadline is never later than its parent's: this is min(caller, 2 s).
  const auto bounded = ctx.WithTimeout(kHealthTimeout);
  std::unique_lock client_lock(client_mu_, std::defer_lock);
  // Running out of time while another PING holds the lock is treated like a failed PING.
  auto ping = lockUntil(client_lock, bounded);
  if (ping) {
    ping = client_.Ping(bounded);
  }
  if (ping) {
    return {};
  }
  // The caller went away: that is no news about Redis.
  const auto caller = ctx.Err();
  // Only a cancellation is excused; a caller's expired deadline still turns the mode degraded.
  if (!(caller && caller->Is(core::kCanceled))) {
    setUnavailable();
  }
  return core::Fail(core::Wrap(ping.error(), "Redis health check failed"));
}

core::Status Cache::Close() {
  // Cancelling comes before joining, so that a pause or PING in progress ends early. The client
  // lock is taken only after the join: holding it earlier would deadlock with a check waiting for
  // it. Concurrent callers wait here until the thread has ended.
  std::call_once(stop_once_, [this] {
    stop_.Cancel();
    if (reconnect_.joinable()) {
      reconnect_.join();
    }
  });
  std::lock_guard lock(client_mu_);
  return client_.Close();
}

void Cache::reconnectLoop() {
  // WaitFor returns false once Close has cancelled stop_.
  while (stop_.WaitFor(options_.reconnect_interval)) {
    check();
    // Counted after the check, so a reader that sees the number rise also finds the mode updated.
    checks_.fetch_add(1);
  }
}

// Updates the mode while still holding the client lock, so a slower, older PING cannot overwrite a
// newer result. Logging waits until both locks are released.
void Cache::check() {
  enum class Change { None, Restored, Lost };
  Change change = Change::None;
  std::optional<core::Error> failure;
  {
    std::unique_lock client_lock(client_mu_);
    auto ping = client_.Ping(stop_.WithTimeout(kProbeTimeout));
    if (stop_.Done()) {
      return;  // cut short by Close: says nothing about Redis
    }
    std::unique_lock mode_lock(mode_mu_);
    // Acts only on a change: repeated failures while degraded, or successes while normal, log
    // nothing.
    if (ping && !available_) {
      available_ = true;
      change = Change::Restored;
    } else if (!ping && available_) {
      available_ = false;
      change = Change::Lost;
      failure = ping.error();
    }
  }
  if (change == Change::Restored) {
    logging::Info(kRestored);
  } else if (change == Change::Lost) {
    logging::WithField("error", *failure).Warn(kLost);
  }
}

void Cache::setUnavailable() {
  bool changed = false;
  {
    std::unique_lock lock(mode_mu_);
    // The old value tells whether this call made the change, so several failing callers produce
    // one warning.
    changed = std::exchange(available_, false);
  }
  if (changed) {
    logging::Warn(kLost);
  }
}

}  // namespace korvane::cache
