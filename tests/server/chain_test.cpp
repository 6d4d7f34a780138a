// The request chain end to end, without sockets: the six wrappers in their order
// around a real router.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "internal/logging/logging.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/server/middleware.hpp"
#include "internal/server/router.hpp"
#include "tests/server/log_capture.hpp"

namespace korvane::server {
namespace {

using testing::LogCapture;

// Names only, for tests that ask whether each header is present; the exact values and order are
// pinned in AnswerHeadersInOrder.
constexpr const char* kSecurityHeaders[] = {"X-Content-Type-Options", "X-Frame-Options", "X-XSS-Protection",
                                            "Strict-Transport-Security", "Content-Security-Policy"};

// googletest builds a new fixture for each test, so router, limiter and captured log start fresh
// and one test's requests do not use up another's rate budget. Metrics and the logger are reached
// through free functions instead, so what is done to them can outlast a test.
class ChainTest : public ::testing::Test {
 protected:
  ChainTest() {
    router_.Handle("", "/ok", [](Request&) {
      Response res;
      res.body = "fine";  // no status set
      return res;
    });
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void, which does not fit a handler.
    router_.Handle("GET", "/boom", [](Request&) -> Response { throw std::runtime_error("handler exploded"); });
    router_.Handle("GET", "/api/v1/telia/orders/{id}", [](Request&) { return Response{}; });
  }

  // The innermost step calls router_ through this, so the handler must not outlive the fixture.
  // Every chain built here is given the same limiter_, so a test that builds several has one
  // budget for all of them.
  Handler chain(const std::vector<std::string>& origins = {"*"}) {
    return BuildRequestChain(limiter_, BuildCORSRules(origins), [this](Request& r) { return router_.Serve(r); });
  }

  // With the default remote address all requests of a test count as one client; pass another host
  // to get a separate rate budget.
  static Request req(std::string method, std::string path, std::string remote = "10.0.0.1:5555") {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.remote_addr = std::move(remote);
    return r;
  }

  Router router_;
  // The rate limit tests count on the 20: that many requests in a row from one host pass and the
  // next is refused. A change here must be carried into their loops.
  RateLimiter limiter_{10, 20};
  LogCapture logs_;
};

TEST_F(ChainTest, RequestIDIsMadeOrEchoedAndLogged) {
  Handler h = chain();
  Request fresh = req("GET", "/ok");
  Response res = h(fresh);
  const std::string id(res.headers.Get("X-Request-ID"));
  // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  auto lines = logs_.WithMessage("HTTP request");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["request_id"], id);
  // The /ok handler leaves the status alone, so this also checks that the default is logged as
  // 200.
  EXPECT_EQ(lines[0]["status"], 200);
  EXPECT_EQ(lines[0]["method"], "GET");
  EXPECT_EQ(lines[0]["path"], "/ok");
  EXPECT_EQ(lines[0]["ip"], "10.0.0.1:5555");
  EXPECT_TRUE(lines[0]["duration"].is_number_integer());

  Request given = req("GET", "/ok");
  // The quote, blank and angle brackets show that a caller's id comes back unchanged, neither
  // checked for form nor replaced by a made one.
  given.headers.Set("X-Request-ID", "caller's id <1>");
  EXPECT_EQ(h(given).headers.Get("X-Request-ID"), "caller's id <1>");
  // The second request added a second line, hence back(). The id is compared after JSON parsing,
  // so any escaping in the raw line is already undone.
  EXPECT_EQ(logs_.WithMessage("HTTP request").back()["request_id"], "caller's id <1>");
}

// The request line exactly as operators' tools read it: its fields, their order and
// their text (the duration aside, which the clock decides).
TEST_F(ChainTest, RequestLineWordForWord) {
  // The expected timestamps end in Z. tzset makes the C library take up the new TZ at once.
  setenv("TZ", "UTC", 1);
  tzset();
  // The clock is pinned to 09:00 plus 42 ms, which must print as 09:00:00.042, with the
  // milliseconds padded to three digits.
  logging::Get().SetClock([] {
    return core::TimePoint(std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours{9} +
                           std::chrono::milliseconds{42});
  });
  Handler h = chain();
  struct Case {
    std::string method, path, id, want;
  } cases[] = {
      {"GET", "/ok", "caller <1>",
       R"({"duration":0,"ip":"10.0.0.1:5555","level":"info","message":"HTTP request","method":"GET","path":"/ok",)"
       R"("request_id":"caller \u003c1\u003e","status":200,"timestamp":"2025-03-01T09:00:00.042Z"})"},
      {"BREW", "/nowhere", "x",
       R"({"duration":0,"ip":"10.0.0.1:5555","level":"info","message":"HTTP request","method":"BREW",)"
       R"("path":"/nowhere","request_id":"x","status":404,"timestamp":"2025-03-01T09:00:00.042Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Request r = req(c.method, c.path);
    r.headers.Set("X-Request-ID", c.id);
    h(r);
    // With gives the raw text of the lines, final newline included, where WithMessage gives parsed
    // JSON; only raw text can show field order and escaping.
    const auto lines = logs_.With("HTTP request");
    ASSERT_FALSE(lines.empty());
    // The measured duration is rewritten to 0 to match the table: "duration":3 becomes
    // "duration":0. The rest must match byte for byte, with the keys in alphabetical order.
    EXPECT_EQ(std::regex_replace(lines.back(), std::regex(R"("duration":[0-9]+)"), R"("duration":0)"), c.want + "\n");
  }
  // The logger does not belong to the fixture, so the pinned clock is taken out again before later
  // tests log.
  logging::Get().SetClock(nullptr);
}

// The exception must be caught inside the wrapper that logs requests: the fault gets its own log
// line with the exception's text, and the usual request line still follows with status 500.
TEST_F(ChainTest, FaultBecomesPlain500AndServingGoesOn) {
  Handler h = chain();
  Request r = req("GET", "/boom");
  Response res = h(r);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Internal Server Error\n");
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(res.headers.Get("X-Request-ID").empty());
  // The headers set on the way in, before the fault, are on the 500 too.
  for (const char* name : kSecurityHeaders) {
    EXPECT_FALSE(res.headers.Get(name).empty()) << name;
  }
  EXPECT_EQ(res.headers.Get("X-Frame-Options"), "DENY");
  EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.headers.Get("Access-Control-Max-Age"), "86400");
  auto panics = logs_.WithMessage("Panic recovered");
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0]["panic"], "handler exploded");
  EXPECT_EQ(panics[0]["path"], "/boom");
  EXPECT_EQ(logs_.WithMessage("HTTP request").back()["status"], 500);

  // The same handler object is used again, so a fault must leave nothing behind in the chain.
  Request next = req("GET", "/ok");
  EXPECT_EQ(h(next).status, 200);
}

// Labels taken from raw paths would add a new series for each id or mistyped address. Here
// orders/1 and orders/2 must add up to 2 under the pattern, and the /random/ paths must share one
// label.
TEST_F(ChainTest, MetricsUseTheRoutePatternAndOneLabelForUnmatchedPaths) {
  Handler h = chain();
  for (const char* path : {"/api/v1/telia/orders/1", "/api/v1/telia/orders/2", "/random/a", "/random/b"}) {
    Request r = req("GET", path);
    h(r);
  }
  // The counts are not the fixture's and may include other tests in the same run. The exact 2
  // holds because no other test here sends a GET to the orders route; GET /none elsewhere also
  // lands on "unmatched", so no count is checked for that one.
  const std::string text = metrics::TextExposition();
  EXPECT_NE(text.find(R"(http_requests_total{endpoint="/api/v1/telia/orders/{id}",method="GET",status="200"} 2)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(endpoint="unmatched",method="GET",status="404")"), std::string::npos);
  EXPECT_EQ(text.find("/random/"), std::string::npos);
  EXPECT_EQ(text.find("orders/1"), std::string::npos);
}

// /nowhere has no route and the orders path is registered for GET, yet both give 204 rather than
// 404 or 405: the chain answers OPTIONS itself, ahead of the router.
TEST_F(ChainTest, OptionsIsAnsweredOnAnyPathWithCORSAndSecurityHeaders) {
  Handler h = chain();
  for (const char* path : {"/ok", "/nowhere", "/api/v1/telia/orders/1"}) {
    SCOPED_TRACE(path);
    Request r = req("OPTIONS", path);
    Response res = h(r);
    EXPECT_EQ(res.status, 204);
    EXPECT_TRUE(res.body.empty());
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Headers"), "Content-Type, Authorization, X-API-Key, X-Request-ID");
    EXPECT_EQ(res.headers.Get("Access-Control-Max-Age"), "86400");
    for (const char* name : kSecurityHeaders) {
      EXPECT_FALSE(res.headers.Get(name).empty()) << name;
    }
    EXPECT_FALSE(res.headers.Get("X-Request-ID").empty());
  }
}

// An empty want means the header is absent. With a star the answer is the same for every origin,
// so there is no Vary. With a list it depends on the caller, so Vary: Origin is sent even to an
// unlisted origin; otherwise a cache could hand one origin's answer to another.
TEST_F(ChainTest, CORSOrigins) {
  struct Case {
    std::string name;
    std::vector<std::string> configured;
    std::string origin;
    std::string want_allow_origin;
    std::string want_credentials;
    std::string want_vary;
  };
  const Case cases[] = {
      {"allow all, no origin", {"*"}, "", "*", "", ""},
      {"allow all, some origin", {"*"}, "https://a.example", "*", "", ""},
      {"listed origin echoed",
       {"https://a.example", "https://b.example"},
       "https://b.example",
       "https://b.example",
       "true",
       "Origin"},
      {"unlisted origin", {"https://a.example"}, "https://evil.example", "", "", "Origin"},
      {"case matters", {"https://a.example"}, "https://A.example", "", "", "Origin"},
      {"star after an origin allows all", {"https://a.example", "*"}, "https://a.example", "*", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The six chains share limiter_, but at one request each they stay well under its 20.
    Handler h = chain(c.configured);
    Request r = req("GET", "/ok");
    // The first case sends no Origin field at all, rather than an empty one.
    if (!c.origin.empty()) {
      r.headers.Set("Origin", c.origin);
    }
    Response res = h(r);
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), c.want_allow_origin);
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Credentials"), c.want_credentials);
    EXPECT_EQ(res.headers.Get("Vary"), c.want_vary);
    EXPECT_EQ(res.headers.Get("Access-Control-Max-Age"), "86400");
  }
}

// The limiter counts by host, not by connection: ports 1000 to 1019 use up the 20 and the request
// from port 2000 is the 21st. It answers before the security and CORS wrappers have their turn,
// but inside the ones that set the id and log the request.
TEST_F(ChainTest, RateLimitAnswers429WithoutSecurityOrCORSHeaders) {
  Handler h = chain();
  for (int i = 0; i < 20; ++i) {
    Request r = req("GET", "/ok", "10.9.9.9:" + std::to_string(1000 + i));
    ASSERT_EQ(h(r).status, 200) << i;
  }
  Request r = req("GET", "/ok", "10.9.9.9:2000");
  Response res = h(r);
  EXPECT_EQ(res.status, 429);
  EXPECT_EQ(res.body, "Rate limit exceeded\n");
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  // This one comes with the plain text error itself, not from the security wrapper, whose
  // X-Frame-Options is missing below.
  EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(res.headers.Get("X-Request-ID").empty());
  EXPECT_EQ(res.headers.Get("X-Frame-Options"), "");
  EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(logs_.WithMessage("HTTP request").back()["status"], 429);

  // A neighbouring address has its own budget and is still served.
  Request other = req("GET", "/ok", "10.9.9.10:2000");
  EXPECT_EQ(h(other).status, 200);
}

// Every answer's header fields, names, values and order, for each kind of answer the
// chain makes itself or passes on.
TEST_F(ChainTest, AnswerHeadersInOrder) {
  const std::vector<std::string> cors_fixed = {
      "Access-Control-Allow-Origin: *",
      "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS",
      "Access-Control-Allow-Headers: Content-Type, Authorization, X-API-Key, X-Request-ID",
      "Access-Control-Max-Age: 86400",
  };
  // A listed origin adds two fields, credentials and Vary, straight after the echoed origin.
  const std::vector<std::string> cors_listed = {
      "Access-Control-Allow-Origin: https://a.example",
      "Access-Control-Allow-Credentials: true",
      "Vary: Origin",
      "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS",
      "Access-Control-Allow-Headers: Content-Type, Authorization, X-API-Key, X-Request-ID",
      "Access-Control-Max-Age: 86400",
  };
  const std::vector<std::string> security = {
      "X-Content-Type-Options: nosniff",
      "X-Frame-Options: DENY",
      "X-XSS-Protection: 1; mode=block",
      "Strict-Transport-Security: max-age=31536000; includeSubDomains",
      "Content-Security-Policy: default-src 'self'",
  };
  const std::vector<std::string> plain = {"Content-Type: text/plain; charset=utf-8", "X-Content-Type-Options: nosniff"};
  // A plain text error already carries X-Content-Type-Options, and setting it again must keep its
  // place and add no second copy. So the first entry of security is dropped: a 404 has 2 plain, 4
  // CORS, 4 security fields and the id, 11 in all. That field must stay first in security for this
  // to hold.
  const std::vector<std::string> security_after_plain(security.begin() + 1, security.end());
  const std::string id = "X-Request-ID: id-1";
  const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };

  struct Case {
    std::string name;
    std::vector<std::string> origins;
    std::string method, path;
    bool over_rate;
    int want_status;
    std::vector<std::string> want;
  };
  // The order tells who set what when. Normally the CORS fields precede the security ones; after a
  // fault it is the other way round. A 429 has neither group, and the request id is last in every
  // answer.
  const Case cases[] = {
      {"200", {"*"}, "GET", "/ok", false, 200, join({cors_fixed, security, {id}})},
      {"200, listed origin", {"https://a.example"}, "GET", "/ok", false, 200, join({cors_listed, security, {id}})},
      {"404", {"*"}, "GET", "/none", false, 404, join({plain, cors_fixed, security_after_plain, {id}})},
      {"429", {"*"}, "GET", "/ok", true, 429, join({plain, {id}})},
      {"500", {"*"}, "GET", "/boom", false, 500, join({plain, security_after_plain, cors_fixed, {id}})},
      {"500, listed origin",
       {"https://a.example"},
       "GET",
       "/boom",
       false,
       500,
       join({plain, security_after_plain, cors_listed, {id}})},
      {"OPTIONS", {"*"}, "OPTIONS", "/any", false, 204, join({cors_fixed, security, {id}})},
      {"OPTIONS, listed origin",
       {"https://a.example"},
       "OPTIONS",
       "/any",
       false,
       204,
       join({cors_listed, security, {id}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A limiter for each case, since the 429 case uses up the budget of the default address and
    // the cases after it would be refused too. It is declared before the handler that uses it, so
    // it is destroyed after it.
    RateLimiter limiter{10, 20};
    Handler h = BuildRequestChain(limiter, BuildCORSRules(c.origins), [this](Request& r) { return router_.Serve(r); });
    // Runs 20 times or not at all; the request under test is then the 21st.
    for (int i = 0; c.over_rate && i < 20; ++i) {
      Request r = req("GET", "/ok");
      ASSERT_EQ(h(r).status, 200);
    }
    Request r = req(c.method, c.path);
    r.headers.Set("X-Request-ID", "id-1");
    r.headers.Set("Origin", "https://a.example");
    const Response res = h(r);
    EXPECT_EQ(res.status, c.want_status);
    std::vector<std::string> got;
    // Collected as a list, so a field repeated, missing or out of place fails the comparison, as a
    // lookup by name would not.
    for (const auto& [name, value] : res.headers.All()) {
      got.push_back(std::string(name) + ": " + std::string(value));
    }
    EXPECT_EQ(got, c.want);
  }
}

// The brackets of [::1]:4000 are removed along with the port. A bare ::1 must come back whole:
// cutting at its last colon would leave just ":". An address without a port, or an empty one, is
// returned as it is.
TEST(ClientHostTest, SplitsHostFromPort) {
  struct Case {
    std::string addr, host;
  };
  const Case cases[] = {
      {"127.0.0.2:4000", "127.0.0.2"}, {"[::1]:4000", "::1"}, {"10.0.0.1", "10.0.0.1"}, {"::1", "::1"}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClientHost(c.addr), c.host) << c.addr;
  }
}

}  // namespace
}  // namespace korvane::server
