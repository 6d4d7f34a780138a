// The test helpers themselves: a private database with PostGIS, Redis reachable with
// its password, and a fake peer that answers and records.
#include <hiredis/hiredis.h>

#include <memory>

#include <gtest/gtest.h>
#include <httplib.h>
#include <pqxx/pqxx>

#include "tests/support/fake_peer.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::testsupport {
namespace {

TEST(TestDatabaseTest, OwnDatabaseWithPostGISAndSwedishCase) {
  const auto& db = TestDatabase();
  // The prefix comes from the running executable's name, so this test holds only in a binary whose
  // name starts with support_test.
  EXPECT_TRUE(db.name.starts_with("support_test_")) << db.name;
  pqxx::connection conn(db.ConnectionString());
  pqxx::nontransaction q(conn);
  EXPECT_EQ(q.exec1("SELECT current_database()")[0].as<std::string>(), db.name);
  EXPECT_FALSE(q.exec1("SELECT postgis_version()")[0].is_null());
  // Upper-casing å, ä and ö depends on the database's encoding and locale, which plain ASCII text
  // would not reveal.
  EXPECT_EQ(q.exec1("SELECT upper('umeå äö')")[0].as<std::string>(), "UMEÅ ÄÖ");
  // The same database on every call.
  EXPECT_EQ(&TestDatabase(), &db);
}

TEST(LocalRedisTest, AnswersWithPassword) {
  const auto info = LocalRedis();
  // The deleter frees the context even when an ASSERT returns from the test early.
  std::unique_ptr<redisContext, decltype(&redisFree)> ctx(redisConnect(info.host.c_str(), info.port), redisFree);
  // redisConnect can return null or a context with err set, so both are checked before any command
  // is sent.
  ASSERT_TRUE(ctx && ctx->err == 0);
  auto* auth = static_cast<redisReply*>(redisCommand(ctx.get(), "AUTH %s", info.password.c_str()));
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->type, REDIS_REPLY_STATUS);
  freeReplyObject(auth);
  auto* pong = static_cast<redisReply*>(redisCommand(ctx.get(), "PING"));
  ASSERT_NE(pong, nullptr);
  EXPECT_STREQ(pong->str, "PONG");
  freeReplyObject(pong);
}

TEST(FakePeerTest, AnswersRoutesAndRecordsRequests) {
  FakePeer peer;
  peer.On("POST", "/token", FakeResponse{.status = 200, .body = R"({"access_token":"t"})"});
  // The status depends on the request: 401 without an authorization header, 200 with one.
  peer.On("GET", "/dpwholesale/user", [](const RecordedRequest& req) {
    return FakeResponse{.status = req.Header("authorization").empty() ? 401 : 200, .body = "{}"};
  });

  httplib::Client client("127.0.0.1", peer.Port());
  // The query string should be split off: below, the recorded path is "/token" and grant appears
  // among the params.
  auto token = client.Post("/token?grant=1", "a=b", "application/x-www-form-urlencoded");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->status, 200);
  EXPECT_EQ(token->body, R"({"access_token":"t"})");
  auto anonymous = client.Get("/dpwholesale/user");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  // No route was set for this path, yet the request still counts among the three recorded ones.
  auto missing = client.Get("/nowhere");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  const auto requests = peer.Requests();
  // An ASSERT, because the lines below index into the list and must not run when it is empty.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/token");
  EXPECT_EQ(requests[0].body, "a=b");
  EXPECT_EQ(requests[0].params.find("grant")->second, "1");
  EXPECT_EQ(requests[0].Header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(peer.BaseURL(), "http://127.0.0.1:" + std::to_string(peer.Port()));
}

}  // namespace
}  // namespace korvane::testsupport
