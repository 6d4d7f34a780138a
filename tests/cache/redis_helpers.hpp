#pragma once
// Helpers of the cache tests: polling for a condition, the log lines the process
// logger writes, and pausing a private Redis so that it stops answering for a while.

#include <hiredis/hiredis.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/logging/logging.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/poll.hpp"

namespace korvane::cache {

using testsupport::Eventually;

using testsupport::LogCapture;

// Makes a Redis server hold every client's commands for `ms` milliseconds.
inline void PauseRedis(const testsupport::RedisInfo& info, int ms) {
  std::unique_ptr<redisContext, decltype(&redisFree)> ctx(redisConnect(info.host.c_str(), info.port), redisFree);
  ASSERT_TRUE(ctx && ctx->err == 0);
  auto* auth = static_cast<redisReply*>(redisCommand(ctx.get(), "AUTH %s", info.password.c_str()));
  ASSERT_NE(auth, nullptr);
  freeReplyObject(auth);
  auto* pause = static_cast<redisReply*>(redisCommand(ctx.get(), "CLIENT PAUSE %d ALL", ms));
  ASSERT_NE(pause, nullptr);
  ASSERT_EQ(pause->type, REDIS_REPLY_STATUS) << (pause->str != nullptr ? pause->str : "");
  freeReplyObject(pause);
}

}  // namespace korvane::cache
