// The health endpoints against the real database and Redis (the local one, or a
// private one the test stops).
#include "internal/server/handlers/health/health.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/backend/dispatcher.hpp"
#include "internal/backend/http_client.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/server/handlers/answer_budget.hpp"
#include "internal/server/http_server.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

config::RedisConfig redisSettings(const testsupport::RedisInfo& info) {
  config::RedisConfig c;
  c.Host = info.host;
  c.Port = info.port;
  c.Password = info.password;
  return c;
}

class HealthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    storage_ = new storage::Storage(*storage::Storage::New(testsupport::TestDatabaseSettings()));
  }
  static void TearDownTestSuite() {
    (void)storage_->Close();
    delete storage_;
  }
  void SetUp() override { testsupport::TruncateTables({"bff_lookup_queue", "telia_ability_quotes"}); }

  static std::unique_ptr<cache::Cache> cacheOn(const testsupport::RedisInfo& info) {
    return std::move(*cache::Cache::New(redisSettings(info), config::CacheConfig{}));
  }
  static json call(Response (HealthHandler::*op)(Request&), HealthHandler& h, int& status) {
    Request r;
    Response res = (h.*op)(r);
    status = res.status;
    EXPECT_TRUE(res.body.ends_with("\n"));
    return res.headers.Get("Content-Type") == "application/json" ? json::parse(res.body) : json(res.body);
  }

  static storage::Storage* storage_;
};
storage::Storage* HealthTest::storage_ = nullptr;

TEST_F(HealthTest, HealthyDuringAndAfterWarmUp) {
  auto cache = cacheOn(testsupport::LocalRedis());
  HealthHandler h(*storage_, *cache, nullptr);
  int status = 0;
  json body = call(&HealthHandler::Health, h, status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body,
            json::parse(R"({"status":"ok","services":{"cache":"healthy","database":"healthy"},"warming_up":true})"));

  h.SetStartTimeForTest(HealthHandler::Clock::now() - 31s);
  body = call(&HealthHandler::Health, h, status);
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(body.contains("warming_up"));

  body = call(&HealthHandler::Ready, h, status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, json::parse(R"({"status":"ready"})"));
}

TEST_F(HealthTest, RedisDown) {
  testsupport::PrivateRedis redis;
  redis.Start();
  auto cache = cacheOn(redis.Info());
  redis.Stop();
  HealthHandler h(*storage_, *cache, nullptr);
  h.SetStartTimeForTest(HealthHandler::Clock::now() - 10s);

  int status = 0;
  json body = call(&HealthHandler::Health, h, status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body,
            json::parse(
                R"({"status":"warming_up","services":{"cache":"unhealthy","database":"healthy"},"warming_up":true})"));

  h.SetStartTimeForTest(HealthHandler::Clock::now() - 40s);
  body = call(&HealthHandler::Health, h, status);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(body["status"], "degraded");

  body = call(&HealthHandler::Ready, h, status);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(body, "Cache not ready\n");
}

TEST_F(HealthTest, BackendsWithSourceChecks) {
  auto cache = cacheOn(testsupport::LocalRedis());
  HealthHandler h(*storage_, *cache, [](const core::Context&) {
    std::map<std::string, std::optional<core::Error>> out;
    out["cesar2"] = std::nullopt;
    out["telia"] = core::Error("[telia] UNAUTHORIZED: token check failed");
    return out;
  });
  h.SetSourceChecker(std::make_unique<SourceHealthChecker>(storage_->DB()));
  int status = 0;
  json body = call(&HealthHandler::Backends, h, status);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(body, json::parse(R"({"status":"degraded","backends":{
      "ability_webhook":{"status":"healthy"},
      "af34_refresh":{"status":"healthy","message":"pending: 0, failed last 24h: 0"},
      "cesar2":{"status":"healthy"},
      "telia":{"status":"unhealthy","message":"[telia] UNAUTHORIZED: token check failed"}}})"));
}

TEST_F(HealthTest, TokenURLSecretsAreMaskedOnTheOpenPage) {
  // A token URL that carries its secret in the query, on a port nobody listens on.
  std::string dead;
  {
    testsupport::FakePeer gone;
    dead = gone.BaseURL();
  }
  config::TeliaConfig settings;
  settings.BaseURL = dead;
  settings.TokenURL = "http://svc:hunter2@" + dead.substr(7) + "/oauth/token?client_secret=hush&audience=nebi";
  settings.ClientID = "id";
  settings.ClientSecret = "hush";
  auto telia = telia::NewClient(settings);
  auto cache = cacheOn(testsupport::LocalRedis());
  HealthHandler h(*storage_, *cache, [&](const core::Context&) {
    std::map<std::string, std::optional<core::Error>> out;
    core::Context ctx = core::Context::Background();
    auto st = telia->HealthCheck(ctx);
    out["telia"] = st ? std::nullopt : std::optional<core::Error>(st.error());
    return out;
  });
  int status = 0;
  json body = call(&HealthHandler::Backends, h, status);
  EXPECT_EQ(status, 503);
  const std::string message = body["backends"]["telia"]["message"];
  EXPECT_EQ(message.find("hush"), std::string::npos) << message;
  EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
  EXPECT_NE(message.find(dead + "/oauth/token?client_secret=xxxxx&audience=nebi"), std::string::npos) << message;
}

// A token endpoint that accepts and never answers, behind the real client, the real
// dispatcher (its 30 s default time-out) and the real server: the 503 is still
// delivered inside the write deadline. The deadline is short here; the reserve
// kept before it scales down with it (AnswerBudgetLeavesTheWriteItsReserve).
TEST_F(HealthTest, HungBackendIsReportedInsideTheWriteDeadline) {
  testsupport::SilentServer hung;
  config::TeliaConfig settings;
  settings.BaseURL = "http://127.0.0.1:" + std::to_string(hung.Port());
  settings.TokenURL = settings.BaseURL + "/oauth/token";
  settings.ClientID = "id";
  settings.ClientSecret = "secret";
  auto telia = telia::NewClient(settings);
  auto dispatcher = backend::NewDispatcher();
  dispatcher->Register(*telia);
  auto cache = cacheOn(testsupport::LocalRedis());
  HealthHandler h(*storage_, *cache, [&](const core::Context& ctx) {
    core::Context check = ctx;
    return dispatcher->HealthCheck(check);
  });
  h.SetSourceChecker(std::make_unique<SourceHealthChecker>(storage_->DB()));

  server::HTTPServerSettings http;
  http.host = "127.0.0.1";
  http.write_timeout = 4s;
  const server::Handler route = [&h](Request& r) { return h.Backends(r); };
  server::HTTPServer srv(http, route, route);
  ASSERT_TRUE(srv.Listen());
  // Shut down on every way out of the test, a failed assertion included.
  struct Serving {
    server::HTTPServer& srv;
    std::jthread thread{[this] { EXPECT_TRUE(srv.Serve()); }};
    ~Serving() { EXPECT_TRUE(srv.Shutdown(core::Context::Background().WithTimeout(30s))); }
  } serving{srv};

  backend::HTTPClientOptions options;
  options.timeout = 60s;
  backend::HTTPClient client(options);
  backend::HTTPRequest req;
  req.method = "GET";
  req.url = "http://127.0.0.1:" + std::to_string(srv.Port()) + "/health/backends";
  auto ctx = core::Context::Background();
  auto res = client.Do(ctx, req);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 503);
  const json body = json::parse(res->body);
  EXPECT_EQ(body["status"], "degraded");
  EXPECT_EQ(body["backends"]["telia"]["status"], "unhealthy");
  const std::string message = body["backends"]["telia"]["message"];
  EXPECT_TRUE(message.starts_with("health check timed out: ")) << message;
  EXPECT_EQ(body["backends"]["af34_refresh"]["status"], "healthy");
  EXPECT_GE(hung.Accepted(), 1);
}

// Under the default 30 s write deadline waits on peers end 5 s before it; shorter
// deadlines keep a quarter of their time.
TEST(AnswerBudgetTest, AnswerBudgetLeavesTheWriteItsReserve) {
  struct Case {
    std::chrono::milliseconds deadline_in;
    std::chrono::milliseconds want_reserve;
  } cases[] = {
      {30s, 5s},
      {60s, 5s},
      {4s, 1s},
      {2s, 500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deadline_in.count());
    const auto deadline = core::Context::Clock::now() + c.deadline_in;
    const auto end = AnswerBudgetEnd(core::Context::Until(deadline));
    ASSERT_TRUE(end.has_value());
    // The time left is read a moment after the deadline was set: some slack.
    EXPECT_GE(deadline - *end, c.want_reserve - 100ms);
    EXPECT_LE(deadline - *end, c.want_reserve);
  }
  EXPECT_FALSE(AnswerBudgetEnd(core::Context::Background()).has_value());
  EXPECT_FALSE(WithAnswerBudget(core::Context::Background()).Deadline().has_value());
}

TEST(MaskMessageURLsTest, EveryURLInTheTextIsMasked) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"(token check failed (oauth2: cannot fetch token: POST "https://t.example/token?client_secret=s&x=1": refused))",
       R"(token check failed (oauth2: cannot fetch token: POST "https://t.example/token?client_secret=xxxxx&x=1": refused))"},
      {"GET https://u:pw@h.example/p?api_key=k and http://b.example/?token=t)",
       "GET https://u:xxxxx@h.example/p?api_key=xxxxx and http://b.example/?token=xxxxx)"},
      {"[cesar2] BACKEND_ERROR: request failed", "[cesar2] BACKEND_ERROR: request failed"},
      {"nothing before ://x?password=p", "nothing before ://x?password=p"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(maskMessageURLs(c.in), c.want);
  }
}

TEST_F(HealthTest, SourceChecks) {
  auto cache = cacheOn(testsupport::LocalRedis());
  HealthHandler h(*storage_, *cache, nullptr);
  h.SetSourceChecker(std::make_unique<SourceHealthChecker>(storage_->DB()));
  int status = 0;
  EXPECT_EQ(call(&HealthHandler::Backends, h, status)["status"], "ok");
  EXPECT_EQ(status, 200);

  testsupport::ExecSQL(R"(
    INSERT INTO bff_lookup_queue (street, city, status, queued_at) VALUES ('A', 'B', 'pending', now() - interval '3 hours 20 seconds');
    INSERT INTO bff_lookup_queue (street, city, status, queued_at, completed_at) VALUES ('A2', 'B', 'failed', now() - interval '5 hours', now() - interval '1 hour');
    INSERT INTO bff_lookup_queue (street, city, status, queued_at, completed_at) VALUES ('A3', 'B', 'failed', now() - interval '50 hours', now() - interval '48 hours');
    INSERT INTO telia_ability_quotes (reference, street, city, business_agreement, requested_at, created_at, updated_at)
      SELECT r, 'S', 'C', 'BA', now() - age, now(), now()
      FROM (VALUES ('r20m', interval '20 minutes'), ('r10m', interval '10 minutes'), ('r30h', interval '30 hours')) v(r, age);
  )");
  json body = call(&HealthHandler::Backends, h, status);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(
      body["backends"]["af34_refresh"],
      json::parse(
          R"j({"status":"unhealthy","message":"refresh queue stalled: 1 pending, oldest 3h0m0s (failed last 24h: 1)"})j"));
  EXPECT_EQ(
      body["backends"]["ability_webhook"],
      json::parse(
          R"({"status":"unhealthy","message":"1 ability quotes stuck pending >15m0s — webhook path likely broken"})"));
}

TEST(VersionTest, UnstampedBuild) {
  Request r;
  Response res = HandleVersion(r);
  EXPECT_EQ(res.status, 200);
  const json body = json::parse(res.body);
  EXPECT_EQ(body["version"], "dev");
  EXPECT_EQ(body["git_commit"], "unknown");
  EXPECT_EQ(body["build_time"], "unknown");
  EXPECT_FALSE(body["gcc_version"].get<std::string>().empty());
  EXPECT_EQ(body.size(), 4u);
}

}  // namespace
}  // namespace korvane::handlers
