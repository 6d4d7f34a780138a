// The Redis connection against real servers: the shared one, and private ones that
// are stopped, started and paused to show the degraded mode and the way back.

#include "internal/cache/cache.hpp"

#include <barrier>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cache/redis_helpers.hpp"
#include "tests/support/local_redis.hpp"

namespace korvane::cache {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kStartDegraded = "Redis unavailable, cache running in degraded mode";
constexpr std::string_view kLost = "Redis connection lost, cache degraded";
constexpr std::string_view kRestored = "Redis reconnected, cache restored";

config::RedisConfig redisOf(const testsupport::RedisInfo& info) {
  config::RedisConfig r;
  r.Host = info.host;
  r.Port = info.port;
  r.Password = info.password;
  return r;
}

std::string addressOf(const testsupport::PrivateRedis& server) { return redisOf(server.Info()).Address(); }

// No background check during the test unless it asks for one.
const Cache::Options kNoChecks{.reconnect_interval = 1h};
const Cache::Options kFastChecks{.reconnect_interval = 10ms};

std::unique_ptr<Cache> newCache(const config::RedisConfig& redis, Cache::Options options) {
  auto c = Cache::New(redis, config::CacheConfig{}, options);
  EXPECT_TRUE(c.has_value()) << c.error().Message();  // New never fails
  return c ? std::move(*c) : nullptr;
}

TEST(CacheTest, HealthyAgainstSharedServer) {
  LogCapture log;
  config::CacheConfig lifetimes;
  lifetimes.CasesTTL = 7min;
  auto created = Cache::New(redisOf(testsupport::LocalRedis()), lifetimes);
  ASSERT_TRUE(created.has_value());
  auto& cache = **created;

  EXPECT_TRUE(cache.IsAvailable());
  EXPECT_TRUE(cache.Health(core::Context::Background()).has_value());
  EXPECT_EQ(cache.Lifetimes().CasesTTL, 7min);

  ASSERT_TRUE(cache.Close().has_value());
  auto again = cache.Close();
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(kClientClosed));
  EXPECT_EQ(again.error().Message(), "redis: client is closed");
  EXPECT_EQ(log.Count(), 0u);
}

TEST(CacheTest, SelectsItsDatabase) {
  auto redis = redisOf(testsupport::LocalRedis());
  redis.DB = 15;
  auto cache = newCache(redis, kNoChecks);
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->IsAvailable());
  EXPECT_TRUE(cache->Health(core::Context::Background()).has_value());
}

// Whatever keeps Redis from answering at start, New gives a usable degraded Cache.
TEST(CacheTest, StartsDegradedNeverFails) {
  testsupport::PrivateRedis stopped;
  stopped.Stop();
  const auto shared = testsupport::LocalRedis();

  struct Case {
    const char* name;
    config::RedisConfig redis;
    std::string error;  // the start of the logged error
  } cases[] = {
      {"wrong password",
       [&] {
         auto r = redisOf(shared);
         r.Password = "not-the-password";
         return r;
       }(),
       "auth: WRONGPASS"},
      {"no password",
       [&] {
         auto r = redisOf(shared);
         r.Password.clear();
         return r;
       }(),
       "ping: NOAUTH"},
      {"database out of range",
       [&] {
         auto r = redisOf(shared);
         r.DB = 99;
         return r;
       }(),
       "select db 99: ERR DB index is out of range"},
      {"server down", redisOf(stopped.Info()),
       "dial 127.0.0.1:" + std::to_string(stopped.Info().port) + ": Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto cache = newCache(c.redis, kNoChecks);
    ASSERT_NE(cache, nullptr);
    EXPECT_FALSE(cache->IsAvailable());

    const auto warnings = log.With(kStartDegraded);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("\"level\":\"warning\""));
    EXPECT_THAT(warnings[0], HasSubstr("\"error\":\"" + c.error));

    auto health = cache->Health(core::Context::Background());
    ASSERT_FALSE(health.has_value());
    EXPECT_TRUE(health.error().Is(kUnavailable));
    EXPECT_EQ(health.error().Message(), "cache unavailable");
    EXPECT_TRUE(cache->Close().has_value());
  }
}

TEST(CacheTest, HealthNoticesLossOnce) {
  testsupport::PrivateRedis server;
  LogCapture log;
  auto cache = newCache(redisOf(server.Info()), kNoChecks);
  ASSERT_NE(cache, nullptr);
  ASSERT_TRUE(cache->IsAvailable());

  server.Stop();
  auto health = cache->Health(core::Context::Background());
  ASSERT_FALSE(health.has_value());
  EXPECT_THAT(health.error().Message(), StartsWith("Redis health check failed: "));
  ASSERT_NE(health.error().Cause(), nullptr);
  EXPECT_FALSE(cache->IsAvailable());

  // Degraded: no probe, the fixed error.
  auto next = cache->Health(core::Context::Background());
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(next.error().Is(kUnavailable));

  const auto lost = log.With(kLost);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_THAT(lost[0], HasSubstr("\"level\":\"warning\""));
  EXPECT_THAT(lost[0], Not(HasSubstr("\"error\"")));
}

TEST(CacheTest, BackgroundCheckRestoresAfterServerReturns) {
  testsupport::PrivateRedis server;
  server.Stop();
  LogCapture log;
  auto cache = newCache(redisOf(server.Info()), kFastChecks);
  ASSERT_NE(cache, nullptr);
  ASSERT_FALSE(cache->IsAvailable());

  // Checks while the server is still away change nothing and say nothing.
  const auto seen = cache->CheckCountForTest();
  ASSERT_TRUE(Eventually([&] { return cache->CheckCountForTest() >= seen + 3; }));
  EXPECT_FALSE(cache->IsAvailable());
  EXPECT_EQ(log.With(kLost).size(), 0u);

  server.Start();
  ASSERT_TRUE(Eventually([&] { return cache->IsAvailable(); }));
  EXPECT_TRUE(cache->Health(core::Context::Background()).has_value());
  ASSERT_TRUE(Eventually([&] { return !log.With(kRestored).empty(); }));
  const auto restored = log.With(kRestored);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_THAT(restored[0], HasSubstr("\"level\":\"info\""));
  EXPECT_EQ(log.With(kStartDegraded).size(), 1u);
}

TEST(CacheTest, BackgroundCheckNoticesLossOnceAndRecovers) {
  testsupport::PrivateRedis server;
  LogCapture log;
  auto cache = newCache(redisOf(server.Info()), kFastChecks);
  ASSERT_NE(cache, nullptr);
  ASSERT_TRUE(cache->IsAvailable());

  server.Stop();
  ASSERT_TRUE(Eventually([&] { return !cache->IsAvailable(); }));
  const auto seen = cache->CheckCountForTest();
  ASSERT_TRUE(Eventually([&] { return cache->CheckCountForTest() >= seen + 3; }));
  const auto lost = log.With(kLost);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_THAT(lost[0], HasSubstr("\"error\":\""));

  server.Start();
  ASSERT_TRUE(Eventually([&] { return cache->IsAvailable(); }));
  // The line follows the switch back, a moment after a reader can see it.
  ASSERT_TRUE(Eventually([&] { return !log.With(kRestored).empty(); }));
  const auto again = cache->CheckCountForTest();
  ASSERT_TRUE(Eventually([&] { return cache->CheckCountForTest() >= again + 3; }));
  EXPECT_EQ(log.With(kRestored).size(), 1u);
  EXPECT_EQ(log.With(kLost).size(), 1u);
}

// A caller deadline under 2 s is the one used: the server answers after 1.5 s, which
// a 2 s deadline would have waited for.
TEST(CacheTest, HealthUsesShorterCallerDeadline) {
  testsupport::PrivateRedis server;
  LogCapture log;
  auto cache = newCache(redisOf(server.Info()), kNoChecks);
  ASSERT_NE(cache, nullptr);
  ASSERT_TRUE(cache->IsAvailable());

  PauseRedis(server.Info(), 1500);
  auto health = cache->Health(core::Context::Background().WithTimeout(100ms));
  ASSERT_FALSE(health.has_value());
  EXPECT_EQ(health.error().Message(), "Redis health check failed: ping " + addressOf(server) + ": i/o timeout");
  EXPECT_FALSE(cache->IsAvailable());
  EXPECT_EQ(log.With(kLost).size(), 1u);
}

// A longer caller deadline is cut to 2 s: the server answers after 2.8 s, which the
// caller's deadline (and the 3 s read time-out) would have waited for.
TEST(CacheTest, HealthWaitsAtMostTwoSeconds) {
  testsupport::PrivateRedis server;
  LogCapture log;
  auto cache = newCache(redisOf(server.Info()), kNoChecks);
  ASSERT_NE(cache, nullptr);

  PauseRedis(server.Info(), 2800);
  auto health = cache->Health(core::Context::Background().WithTimeout(60s));
  ASSERT_FALSE(health.has_value());
  EXPECT_EQ(health.error().Message(), "Redis health check failed: ping " + addressOf(server) + ": i/o timeout");
}

TEST(CacheTest, CallerCancellationLeavesModeAlone) {
  LogCapture log;
  auto cache = newCache(redisOf(testsupport::LocalRedis()), kNoChecks);
  ASSERT_NE(cache, nullptr);

  const auto ctx = core::Context::Background().WithCancel();
  ctx.Cancel();
  auto health = cache->Health(ctx);
  ASSERT_FALSE(health.has_value());
  EXPECT_TRUE(health.error().Is(core::kCanceled));
  EXPECT_TRUE(cache->IsAvailable());
  EXPECT_EQ(log.With(kLost).size(), 0u);
  EXPECT_TRUE(cache->Health(core::Context::Background()).has_value());
}

// Callers run round by round, all at once within a round: each waits for the
// client lock behind at most the other callers' PINGs and one background check,
// well inside Health's 2 s bound even on a loaded machine. Free-running callers
// are not bounded so: the lock is not fair, and on a busy machine it passed one
// caller over for longer than that, which turned the mode degraded for all.
TEST(CacheTest, ConcurrentCallersAndChecks) {
  auto cache = newCache(redisOf(testsupport::LocalRedis()), kFastChecks);
  ASSERT_NE(cache, nullptr);
  constexpr int kCallers = 8;
  constexpr int kRounds = 200;
  // The background check must have run while the callers did, a few times.
  const std::uint64_t checks_before = cache->CheckCountForTest();
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  int rounds = 0;
  bool more = true;
  // Runs once per round, after every caller has arrived and before any goes on.
  auto next_round = [&]() noexcept {
    ++rounds;
    more = rounds < kRounds ||
           (cache->CheckCountForTest() < checks_before + 3 && std::chrono::steady_clock::now() < give_up);
  };
  std::barrier round(kCallers, next_round);
  std::mutex failures_mu;  // guards failures
  std::vector<std::string> failures;
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < kCallers; ++t) {
      callers.emplace_back([&] {
        do {
          std::string failure;
          if (!cache->IsAvailable()) {
            failure = "degraded";
          } else if (auto health = cache->Health(core::Context::Background()); !health) {
            failure = health.error().Message();
          }
          if (!failure.empty()) {
            std::lock_guard lock(failures_mu);
            failures.push_back(std::move(failure));
          }
          round.arrive_and_wait();
        } while (more);
      });
    }
  }
  EXPECT_GE(rounds, kRounds);
  EXPECT_GE(cache->CheckCountForTest(), checks_before + 3);
  EXPECT_EQ(failures.size(), 0u) << "first: " << (failures.empty() ? "" : failures.front());
  EXPECT_TRUE(cache->Close().has_value());
  EXPECT_FALSE(cache->Close().has_value());
}

}  // namespace
}  // namespace korvane::cache
