// The logging HTTP client: what the logger is told for answered, failed and
// half-read calls, and the helpers for API names, header masking and body hashes.
#include "internal/backend/logging_http_client.hpp"

#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "internal/backend/http_client.hpp"
#include "internal/backend/multi_api_logger.hpp"
#include "tests/support/fake_peer.hpp"

namespace korvane::backend {
namespace {

using namespace std::chrono_literals;
using testsupport::FakePeer;
using testsupport::FakeResponse;

// Remembers every call it gets; can be told to fail each one.
class RecordingLogger : public APILogger {
 public:
  // The logger receives views and references that need not outlive the call, so both record types
  // hold their own copies for the test to read later.
  struct Request {
    CorrelationID id;
    std::string backend, api_name, method, url, body;
  };
  struct Response {
    CorrelationID id;
    int status;
    Headers headers;
    std::string body;
    core::Duration duration;
    // Empty when the client passed no error, which keeps "no error" apart from an error with an
    // empty message.
    std::optional<std::string> error;
  };

  explicit RecordingLogger(bool fail = false) : fail_(fail) {}

  core::Status LogRequest(core::Context&, const CorrelationID& id, std::string_view backend, std::string_view api_name,
                          const HTTPRequest& req, std::string_view body) override {
    // The lock covers only the recording. Tests read the vectors directly, which works because
    // they do so after Do() has returned.
    std::lock_guard lock(mu_);
    requests.push_back({id, std::string(backend), std::string(api_name), req.method, req.url, std::string(body)});
    return result();
  }
  core::Status LogResponse(core::Context&, const CorrelationID& id, int status, const Headers& headers,
                           std::string_view body, core::Duration duration, const core::Error* err) override {
    std::lock_guard lock(mu_);
    responses.push_back({id, status, headers, std::string(body), duration,
                         err ? std::optional<std::string>(err->Message()) : std::nullopt});
    return result();
  }
  core::Status SetParseResult(core::Context&, const CorrelationID&, bool, const std::vector<ParseEntry>&,
                              const std::vector<ParseEntry>&) override {
    std::lock_guard lock(mu_);
    ++parse_results;
    return result();
  }

  std::vector<Request> requests;
  std::vector<Response> responses;
  int parse_results = 0;

 private:
  // Called after the entry has been stored, so a logger told to fail still shows what it was
  // given.
  core::Status result() const {
    if (fail_) return core::Fail(core::Error("logger down"));
    return {};
  }
  bool fail_;
  std::mutex mu_;
};

TEST(LoggingHTTPClientTest, AnsweredCallIsLoggedAndBodyStillReadable) {
  FakePeer peer;
  peer.On("GET", "/dpwholesale/org", FakeResponse{200, R"([{"id":1}])", "application/json", {{"X-Request-ID", "abc"}}});
  HTTPClient plain({});
  RecordingLogger logger;
  LoggingHTTPClient client(plain, logger, "cesar2");
  HTTPRequest req;
  req.url = peer.BaseURL() + "/dpwholesale/org?x=1";
  auto ctx = core::Context::Background();

  auto resp = client.Do(ctx, req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, R"([{"id":1}])");
  ASSERT_EQ(logger.requests.size(), 1u);
  ASSERT_EQ(logger.responses.size(), 1u);
  const auto& rq = logger.requests[0];
  const auto& rs = logger.responses[0];
  EXPECT_EQ(rq.backend, "cesar2");
  // The query is cut off, the leading slash goes and the inner one becomes an underscore:
  // "/dpwholesale/org?x=1" gives "dpwholesale_org".
  EXPECT_EQ(rq.api_name, "dpwholesale_org");
  EXPECT_EQ(rq.body, "");
  // The shared id is what ties a logged response to its request. The caller gets the same one in
  // the response and can attach later entries to the call.
  EXPECT_EQ(rq.id, rs.id);
  EXPECT_EQ(resp->correlation_id, rq.id.String());
  EXPECT_EQ(rs.status, 200);
  EXPECT_EQ(rs.headers.Get("x-request-id"), "abc");
  EXPECT_EQ(rs.body, R"([{"id":1}])");
  EXPECT_FALSE(rs.error.has_value());
  EXPECT_GT(rs.duration, 0ns);
}

TEST(LoggingHTTPClientTest, TransportFailureIsLoggedWithStatusZero) {
  std::string dead;
  {
    FakePeer gone;
    dead = gone.BaseURL();
  }
  HTTPClient plain({});
  RecordingLogger logger;
  LoggingHTTPClient client(plain, logger, "telia");
  HTTPRequest req;
  req.method = "POST";
  req.url = dead + "/b2b/ts/nebi1.1/v3/api/service";
  req.body = "<doc/>";
  auto ctx = core::Context::Background();

  auto resp = client.Do(ctx, req);
  ASSERT_FALSE(resp);
  ASSERT_EQ(logger.requests.size(), 1u);
  EXPECT_EQ(logger.requests[0].body, "<doc/>");
  // Only slashes are replaced, so the dot in "nebi1.1" stays. "v3" and "api" stay as well, because
  // such prefixes are removed only at the front.
  EXPECT_EQ(logger.requests[0].api_name, "b2b_ts_nebi1.1_v3_api_service");
  ASSERT_EQ(logger.responses.size(), 1u);
  // Without a response there is no status, and 0 stands for that. The request must have been
  // logged all the same.
  EXPECT_EQ(logger.responses[0].status, 0);
  EXPECT_TRUE(logger.responses[0].headers.empty());
  // Compares an optional with a string, so a missing error fails the check just as a different
  // text does.
  EXPECT_EQ(logger.responses[0].error, resp.error().Message());
}

TEST(LoggingHTTPClientTest, BodyFailureIsLoggedWithStatusAndHeaders) {
  FakePeer peer;
  FakeResponse cut;
  cut.status = 502;
  // 4000 bytes are promised and only the seven of "partial" are sent, so the call fails after the
  // head has arrived.
  cut.body = std::string(4000, 'x');
  cut.headers = {{"X-Trace", "t1"}};
  cut.stream = [](const FakeResponse::Writer& write) {
    write("partial");
    return false;
  };
  peer.On("GET", "/cut", cut);
  HTTPClient plain({});
  RecordingLogger logger;
  LoggingHTTPClient client(plain, logger, "cesar2");
  HTTPRequest req;
  req.url = peer.BaseURL() + "/cut";
  auto ctx = core::Context::Background();

  auto resp = client.Do(ctx, req);
  ASSERT_FALSE(resp);
  ASSERT_EQ(logger.responses.size(), 1u);
  EXPECT_EQ(logger.responses[0].status, 502);
  EXPECT_EQ(logger.responses[0].headers.Get("X-Trace"), "t1");
  // The bytes that did arrive are not logged; the entry has status, headers and error but an empty
  // body.
  EXPECT_EQ(logger.responses[0].body, "");
  EXPECT_TRUE(logger.responses[0].error.has_value());
}

TEST(LoggingHTTPClientTest, FailingLoggersChangeNothing) {
  FakePeer peer;
  peer.On("GET", "/x", FakeResponse{200, "ok"});
  HTTPClient plain({});
  RecordingLogger failing(true);
  RecordingLogger second;
  // The failing logger comes first on purpose: if its error stopped the round, the second logger
  // would have no entries.
  MultiAPILogger multi({failing, second});
  LoggingHTTPClient client(plain, multi, "cesar2");
  HTTPRequest req;
  req.url = peer.BaseURL() + "/x";
  auto ctx = core::Context::Background();

  auto resp = client.Do(ctx, req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->body, "ok");
  EXPECT_EQ(failing.responses.size(), 1u);
  EXPECT_EQ(second.requests.size(), 1u);
  EXPECT_EQ(second.responses.size(), 1u);
  // Succeeds although one logger reported an error, and the counts below show that both were still
  // called.
  EXPECT_TRUE(multi.SetParseResult(ctx, NewCorrelationID(), true, {}, {}));
  EXPECT_EQ(failing.parse_results, 1);
  EXPECT_EQ(second.parse_results, 1);
}

TEST(LoggingHTTPClientTest, ExtractAPIName) {
  struct Case {
    std::string path;
    std::string want;
  };
  // "/api/v1/orders" becomes "api_v1_orders", loses "api_" and then "v1_", and leaves "orders". In
  // "/v2/v1/x" the "v1_" is not at the front when its turn comes, so only "v2_" goes. Long names
  // are cut, here from 150 characters to 100.
  const Case cases[] = {
      {"/dpwholesale/org", "dpwholesale_org"},
      {"/api/v1/orders", "orders"},
      {"/api/v2/x", "x"},
      {"/v2/v1/x", "v1_x"},  // each prefix once, in the order api_, v1_, v2_
      {"/api/api/x", "api_x"},
      {"/a?b=c/d", "a"},
      {"/", ""},
      {"", ""},
      {"/" + std::string(150, 'p'), std::string(100, 'p')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(extractAPIName(c.path), c.want);
  }
  // Scheme, user information, host, port, query and fragment all go. A URL without a path gives an
  // empty string, not "/".
  EXPECT_EQ(urlPath("https://u:p@h:1/a/b?q=1#f"), "/a/b");
  EXPECT_EQ(urlPath("https://h"), "");
}

TEST(LoggingHTTPClientTest, SanitizeHeadersMasksCredentialsOnly) {
  const Headers in{{"AUTHORIZATION", {"Basic x"}}, {"Proxy-Authorization", {"Basic y"}},
                   {"cookie", {"a=1", "b=2"}},     {"Set-Cookie", {"s=1"}},
                   {"X-Api-Key", {"k"}},           {"api-key", {"k2"}},
                   {"X-Request-ID", {"r1"}},       {"Accept", {"a", "b"}}};
  // Iteration order ignores case: "accept" sorts before "api-key" and "authorization", which is
  // why the last check finds "Accept" first.
  const Headers out = sanitizeHeaders(in);
  for (const char* name : {"AUTHORIZATION", "Proxy-Authorization", "cookie", "Set-Cookie", "X-Api-Key", "api-key"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(out.Values(name), nullptr);
    // The two cookie values become a single marker, so the output doesn't even show how many there
    // were.
    EXPECT_EQ(*out.Values(name), std::vector<std::string>{"[REDACTED]"});
  }
  EXPECT_EQ(out.Get("X-Request-ID"), "r1");
  EXPECT_EQ(*out.Values("Accept"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(in.Get("AUTHORIZATION"), "Basic x");  // the input is untouched
  // Names keep their spelling.
  EXPECT_EQ(out.begin()->first, "Accept");
}

TEST(LoggingHTTPClientTest, HashBody) {
  // An empty body gives an empty string and not the hash of zero bytes, so a log entry shows that
  // there was no body.
  EXPECT_EQ(hashBody(""), "");
  // The well-known SHA-256 test value for "abc", in lower-case hex.
  EXPECT_EQ(hashBody("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(LoggingHTTPClientTest, CorrelationIDsAreRandomVersion4) {
  const auto a = NewCorrelationID();
  const auto b = NewCorrelationID();
  EXPECT_NE(a, b);
  const std::string text = a.String();
  // 32 hex digits and four hyphens.
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[8], '-');
  // Position 14 opens the third group and holds the version digit. Position 19 opens the fourth,
  // where the two fixed variant bits allow only 8, 9, a or b.
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
}

}  // namespace
}  // namespace korvane::backend
