// The hiredis connection on its own: a time-out throws the connection away and the
// next call connects afresh; a closed client refuses every call.

#include "internal/cache/redis_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/cache/redis_helpers.hpp"
#include "tests/support/local_redis.hpp"

namespace korvane::cache {
namespace {

using namespace std::chrono_literals;

RedisSettings settingsOf(const testsupport::RedisInfo& info) {
  RedisSettings s;
  s.host = info.host;
  s.port = info.port;
  s.password = info.password;
  return s;
}

TEST(RedisClientTest, TimedOutConnectionIsReplaced) {
  testsupport::PrivateRedis server;
  RedisClient client(settingsOf(server.Info()));
  ASSERT_TRUE(client.Ping(core::Context::Background()).has_value());

  PauseRedis(server.Info(), 500);
  auto timed_out = client.Ping(core::Context::Background().WithTimeout(50ms));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_THAT(timed_out.error().Message(), ::testing::HasSubstr("i/o timeout"));

  // A hiredis context that timed out would fail forever; a fresh one answers once
  // the pause is over.
  EXPECT_TRUE(Eventually([&] { return client.Ping(core::Context::Background().WithTimeout(1s)).has_value(); }));
}

TEST(RedisClientTest, ReconnectsAfterServerRestart) {
  testsupport::PrivateRedis server;
  RedisClient client(settingsOf(server.Info()));
  ASSERT_TRUE(client.Ping(core::Context::Background()).has_value());
  server.Stop();
  EXPECT_FALSE(client.Ping(core::Context::Background()).has_value());
  // Still away: a fresh attempt fails the same way.
  EXPECT_FALSE(client.Ping(core::Context::Background()).has_value());
  server.Start();
  EXPECT_TRUE(client.Ping(core::Context::Background()).has_value());
}

TEST(RedisClientTest, PasswordWithBlanksIsOneArgument) {
  testsupport::PrivateRedis server("pass word \"quoted\"");
  RedisClient client(settingsOf(server.Info()));
  EXPECT_TRUE(client.Ping(core::Context::Background()).has_value());
}

TEST(RedisClientTest, ExpiredContextFailsWithoutTouchingTheServer) {
  RedisClient client(settingsOf(testsupport::LocalRedis()));
  const auto ctx = core::Context::Background().WithTimeout(0ns);
  auto ping = client.Ping(ctx);
  ASSERT_FALSE(ping.has_value());
  EXPECT_TRUE(ping.error().Is(core::kDeadlineExceeded));
}

TEST(RedisClientTest, ClosedRefusesEverything) {
  RedisClient client(settingsOf(testsupport::LocalRedis()));
  ASSERT_TRUE(client.Ping(core::Context::Background()).has_value());
  ASSERT_TRUE(client.Close().has_value());
  for (auto st : {client.Ping(core::Context::Background()), client.Close()}) {
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(kClientClosed));
  }
}

}  // namespace
}  // namespace korvane::cache
