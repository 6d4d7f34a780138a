// The built `middleware` program before it serves: the rule of its Telia webhook
// and the order of what it prints while the database is not there yet.
#include <signal.h>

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

// The retry line is written straight to standard output; the info lines logged
// before it, held for a batch, still come first.
TEST(MiddlewareStartupTest, TheDatabaseRetryLineFollowsTheLinesLoggedBeforeIt) {
  auto env = BaseEnvironment(FreePort());
  env["DB_PORT"] = std::to_string(FreePort());  // nothing listens there
  MiddlewareProcess p(env);
  ASSERT_TRUE(p.WaitForOutput("Database connection failed (attempt 1/10)")) << p.Output();
  p.Signal(SIGTERM);
  p.Wait();
  const std::string out = p.Output();
  const auto retry = out.find("Database connection failed (attempt 1/10)");
  for (const char* earlier : {"\"message\":\"Starting Korvane\"", "\"message\":\"Backend configuration\""}) {
    SCOPED_TRACE(earlier);
    const auto at = out.find(earlier);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_LT(at, retry) << out;
  }
}

}  // namespace
}  // namespace korvane::server
