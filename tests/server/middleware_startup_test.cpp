// The built `middleware` program before it serves: the rule of its Telia webhook.
#include <gtest/gtest.h>

#include "tests/server/middleware_process.hpp"

namespace korvane::server {
namespace {

using testing::BaseEnvironment;
using testing::FreePort;
using testing::MiddlewareProcess;

// The server receives the Telia webhook: outside development mode it refuses to
// start without the sender's token, and says which setting to give.
TEST(MiddlewareStartupTest, TeliaWithoutAWebhookTokenIsRefused) {
  auto env = BaseEnvironment(FreePort());
  env["DEVELOPMENT_MODE"] = "false";
  env["DB_PASSWORD"] = "unused";
  env["DB_SSLMODE"] = "prefer";
  env["API_AUTH_ENABLED"] = "true";
  env["API_KEYS"] = "k1:alpha";
  env["TELIA_ENABLED"] = "true";
  env["TELIA_BASE_URL"] = "http://127.0.0.1:9";
  env["TELIA_CLIENT_ID"] = "client";
  env["TELIA_CLIENT_SECRET"] = "secret";
  MiddlewareProcess p(env);
  EXPECT_EQ(p.Wait(), 1) << p.Output();
  const auto messages = p.Messages();
  ASSERT_EQ(messages.size(), 1u) << p.Output();
  EXPECT_EQ(messages[0],
            "Failed to load configuration: invalid configuration: TELIA_WEBHOOK_TOKEN is required when Telia is "
            "enabled (set TELIA_WEBHOOK_TOKEN to the token the webhook's sender presents, or TELIA_ENABLED=false)");
}

}  // namespace
}  // namespace korvane::server
