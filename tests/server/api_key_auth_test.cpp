/*
 * Sends requests through the API key middleware to a handler that echoes the client name found on
 * the request, so the body shows both that a request passed and whom it was credited to. One table
 * covers where a key may come from and which source wins. The other tests cover the logging of a
 * wrong key, the switched-off middleware and the key comparison itself.
 */
#include "internal/server/api_key_auth.hpp"

#include <gtest/gtest.h>

#include "tests/server/log_capture.hpp"

namespace korvane::server {
namespace {

using testing::LogCapture;

constexpr const char* kGood = "k-good-123";

// The status stays at the Response default, which the passing rows expect to be 200. Each caller
// keeps auth alive longer than the returned handler.
Handler guarded(const APIKeyAuth& auth) {
  return auth.Middleware([](Request& r) {
    Response res;
    res.body = "client=" + r.api_client;
    return res;
  });
}

TEST(APIKeyAuthTest, SourcesAndAnswers) {
  struct Case {
    std::string name;
    std::string x_api_key;
    std::string query_key;  // empty: no api_key parameter
    std::string authorization;
    int status;
    std::string body;
  };
  // "Required" means no usable key was found, "invalid" that one was found but matches no
  // configured key. Bodies are compared byte for byte, including the final newline.
  const std::string required = R"({"error":{"code":"UNAUTHORIZED","message":"API key required"},"success":false})"
                               "\n";
  const std::string invalid = R"({"error":{"code":"UNAUTHORIZED","message":"Invalid API key"},"success":false})"
                              "\n";
  // A non-empty header settles the outcome: if it is wrong, a right query key does not rescue the
  // request. "Bearer " with nothing after it counts as no key. "k-good-124" and "k-good" show that
  // the whole key must match.
  const Case cases[] = {
      {"header", kGood, "", "", 200, "client=alpha"},
      {"query", "", kGood, "", 200, "client=alpha"},
      {"bearer", "", "", std::string("Bearer ") + kGood, 200, "client=alpha"},
      {"header wins over a wrong query key", kGood, "wrong", "", 200, "client=alpha"},
      {"wrong header beats a right query key", "wrong", kGood, "", 401, invalid},
      {"empty header falls through to query", "", kGood, "", 200, "client=alpha"},
      {"lower-case bearer is no source", "", "", std::string("bearer ") + kGood, 401, required},
      {"basic credentials are no source", "", "", "Basic dXNlcjpwYXNz", 401, required},
      {"bearer alone", "", "", "Bearer ", 401, required},
      {"nothing", "", "", "", 401, required},
      {"wrong key", "k-good-124", "", "", 401, invalid},
      {"prefix of a key", "k-good", "", "", 401, invalid},
      {"second key", "k-beta", "", "", 200, "client=beta"},
  };
  APIKeyAuth auth({{kGood, "alpha"}, {"k-beta", "beta"}}, true);
  Handler h = guarded(auth);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.method = "GET";
    r.path = "/api/v1/x";
    // An empty x_api_key normally means that the header is not sent. The one row that sends it
    // empty is picked by its name, so renaming it there alone would turn it into a copy of the
    // "query" row.
    if (!c.x_api_key.empty() || c.name == "empty header falls through to query") {
      r.headers.Set("X-API-Key", c.x_api_key);
    }
    if (!c.query_key.empty()) {
      r.query.emplace_back("api_key", c.query_key);
    }
    if (!c.authorization.empty()) {
      r.headers.Set("Authorization", c.authorization);
    }
    Response res = h(r);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    if (c.status == 401) {
      EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
    }
  }
}

TEST(APIKeyAuthTest, WrongKeyIsLoggedOnceWithoutTheKey) {
  LogCapture logs;
  APIKeyAuth auth({{kGood, "alpha"}}, true);
  Handler h = guarded(auth);
  Request r;
  r.method = "GET";
  r.path = "/api/v1/telia/orders";
  r.remote_addr = "127.0.0.7:4444";
  r.request_id = "req-1";
  r.headers.Set("X-API-Key", "secret-wrong-key");
  EXPECT_EQ(h(r).status, 401);
  auto lines = logs.WithMessage("Invalid API key attempt");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["path"], "/api/v1/telia/orders");
  EXPECT_EQ(lines[0]["remote_ip"], "127.0.0.7:4444");
  EXPECT_EQ(lines[0]["request_id"], "req-1");
  EXPECT_EQ(lines[0]["level"], "warning");
  // Searches everything captured, so the key may not slip out through some other log line either.
  EXPECT_EQ(logs.All().find("secret-wrong-key"), std::string::npos);

  Request missing;
  missing.path = "/api/v1/x";
  EXPECT_EQ(h(missing).status, 401);
  // A request without a key is refused too but not logged as an attempt, so the count stays at 1.
  EXPECT_EQ(logs.WithMessage("Invalid API key attempt").size(), 1u);
}

TEST(APIKeyAuthTest, DisabledLetsEverythingThrough) {
  APIKeyAuth auth({{kGood, "alpha"}}, false);
  Handler h = guarded(auth);
  Request r;
  r.headers.Set("X-API-Key", "wrong");
  Response res = h(r);
  EXPECT_EQ(res.status, 200);
  // Switched off, the middleware does not look up the client either, so the name stays empty.
  EXPECT_EQ(res.body, "client=");
}

// Checks results only, not timing. A shared prefix of different length is unequal, and two empty
// strings are equal.
TEST(ConstantTimeEqualTest, LengthAndBytes) {
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  EXPECT_TRUE(ConstantTimeEqual("", ""));
}

}  // namespace
}  // namespace korvane::server
