/*
 * Drives the rate limiter with a clock moved by hand, so that refill and idle time are exact and
 * no test has to sleep for them. Tests build their options from that clock, spend tokens through a
 * counting helper and compare how many requests passed. Sweeps are called directly, except in the
 * last test, which leaves them to the limiter itself.
 */
#include "internal/server/rate_limiter.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/poll.hpp"

namespace korvane::server {
namespace {

using Clock = RateLimiter::Clock;
using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
  std::atomic<Clock::rep> ticks{Clock::now().time_since_epoch().count()};
  Clock::time_point Now() const { return Clock::time_point(Clock::duration(ticks.load())); }
  void Advance(std::chrono::nanoseconds d) { ticks += std::chrono::duration_cast<Clock::duration>(d).count(); }
};

// The returned options hold a reference to the clock, so the clock must be declared before the
// limiter and outlive it.
RateLimiter::Options manual(ManualClock& clock) {
  RateLimiter::Options o;
  o.now = [&clock] { return clock.Now(); };
  o.sweep_interval = std::chrono::hours(24);  // sweeps run by hand
  return o;
}

int allowed(RateLimiter& l, std::string_view client, int n) {
  int ok = 0;
  for (int i = 0; i < n; ++i) {
    ok += l.Allow(client) ? 1 : 0;
  }
  return ok;
}

TEST(RateLimiterTest, BurstThenRefill) {
  ManualClock clock;
  RateLimiter l(10, 20, manual(clock));
  EXPECT_EQ(allowed(l, "a", 21), 20);
  // At 10 tokens a second, 100 ms earns exactly one token, so one of the next two requests passes.
  clock.Advance(100ms);
  EXPECT_EQ(allowed(l, "a", 2), 1);
  clock.Advance(1s);
  EXPECT_EQ(allowed(l, "a", 11), 10);
  // Fractions add up: five 20 ms steps make one token.
  for (int i = 0; i < 4; ++i) {
    clock.Advance(20ms);
    EXPECT_FALSE(l.Allow("a"));
  }
  clock.Advance(20ms);
  EXPECT_TRUE(l.Allow("a"));
  // Other clients have buckets of their own.
  EXPECT_EQ(allowed(l, "b", 20), 20);
}

TEST(RateLimiterTest, QuietClientsAreSweptAndStartFull) {
  ManualClock clock;
  RateLimiter l(10, 20, manual(clock));
  EXPECT_EQ(allowed(l, "quiet", 20), 20);
  EXPECT_EQ(allowed(l, "busy", 1), 1);
  clock.Advance(9min);
  // A refused request still counts as seen.
  EXPECT_EQ(allowed(l, "busy", 1), 1);
  // At the sweep "quiet" has been idle for 12 minutes and "busy" for only 3, so one entry remains.
  clock.Advance(3min);
  l.cleanup();
  EXPECT_EQ(l.ClientCountForTest(), 1u);
  EXPECT_EQ(allowed(l, "quiet", 21), 20);
}

TEST(RateLimiterTest, RefusedRequestsKeepTheEntryAlive) {
  ManualClock clock;
  RateLimiter l(1, 1, manual(clock));
  EXPECT_TRUE(l.Allow("x"));
  for (int i = 0; i < 12; ++i) {
    clock.Advance(1min - 1ms);
    l.Allow("x");  // mostly refused, always seen
  }
  l.cleanup();
  EXPECT_EQ(l.ClientCountForTest(), 1u);
}

TEST(RateLimiterTest, ConcurrentFirstRequestsShareOneBucket) {
  ManualClock clock;
  RateLimiter l(10, 20, manual(clock));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] { ok += allowed(l, "same", 10); });
  }
  for (auto& t : threads) t.join();
  // The threads send 80 requests in total. The clock stands still, so nothing refills and exactly
  // the burst of 20 may pass; a second bucket for the same client would let more through.
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(l.ClientCountForTest(), 1u);
}

TEST(RateLimiterTest, SweepRunsOnItsOwn) {
  ManualClock clock;
  RateLimiter::Options o = manual(clock);
  o.sweep_interval = 5ms;
  RateLimiter l(10, 20, o);
  l.Allow("gone");
  clock.Advance(11min);
  // Nothing here calls cleanup, so the count can reach zero only through the limiter's own sweep.
  EXPECT_TRUE(testsupport::Eventually([&] { return l.ClientCountForTest() == 0; }));
}

}  // namespace
}  // namespace korvane::server
