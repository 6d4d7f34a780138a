// The database call logger against the migrated database: the row of a call with
// small, compressed and empty bodies, masked headers and stripped URL credentials,
// the flags, calls that failed or timed out, requests that never got a response,
// the parse-result update and retention.
#include "internal/backend/backend_api_logger.hpp"

#include <zlib.h>

#include <future>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "internal/backend/http_client.hpp"
#include "internal/backend/logging_http_client.hpp"
#include "internal/core/utf8.hpp"
#include "internal/ent/call_log_entities.hpp"
#include "internal/ent/pool_client.hpp"
#include "internal/storage/pool/pool.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::backend {
namespace {

using namespace std::chrono_literals;
using testsupport::FakePeer;
using testsupport::FakeResponse;
namespace col = ent::backendapilog;

template <typename T>
T must(core::Result<T> r) {
  if (!r) throw std::runtime_error(r.error().Message());
  return std::move(*r);
}

std::string gunzip(const std::string& in) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw std::runtime_error("inflate");
    }
    out.append(buf, sizeof(buf) - zs.avail_out);
  }
  inflateEnd(&zs);
  return out;
}

// Text that compresses like a real reply does.
std::string replyOf(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    out += "<node id=\"" + std::to_string(i) + "\"><name>Umeå " + std::to_string(i * 7) + "</name></node>";
  }
  out.resize(size);
  // The cut may split "å": end on an ASCII byte so the text stays valid UTF-8.
  if (!core::IsValidUTF8(out)) out.back() = '.';
  return out;
}

class BackendAPILoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"backend_api_logs"});
    pool_ = must(pool::Pool::Open({testsupport::TestDatabase().ConnectionString(), 4, 2}));
    client_.emplace(ent::NewClient(*pool_));
    logger_ = std::make_unique<BackendAPILogger>(&*client_, true, [this] { return now_; });
  }
  void TearDown() override {
    logger_.reset();
    client_.reset();
    pool_.reset();
  }

  std::vector<ent::BackendAPILog> rows() {
    return must(client_->For<ent::BackendAPILog>().Query().Order(col::ID.Asc()).All(ctx_));
  }

  // One call straight through the logger.
  void call(const CorrelationID& id, const HTTPRequest& req, int status, const Headers& headers,
            const std::string& body, const core::Error* err = nullptr) {
    const std::string req_body = req.body.value_or("");
    ASSERT_TRUE(logger_->LogRequest(ctx_, id, "telia", "b2b_service", req, req_body));
    auto st = logger_->LogResponse(ctx_, id, status, headers, body, 1234567us, err);
    ASSERT_TRUE(st) << st.error().Message();
  }

  testsupport::LogCapture logs_;
  std::unique_ptr<pool::Pool> pool_;
  std::optional<ent::Client> client_;
  std::unique_ptr<BackendAPILogger> logger_;
  core::TimePoint now_ = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  core::Context ctx_ = core::Context::Background();
};

TEST_F(BackendAPILoggerTest, BodiesRoundTripAtTheSizeLimit) {
  struct Case {
    std::size_t size;
    bool compressed;
  };
  const Case cases[] = {{1, false}, {10240, false}, {10241, true}, {1 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    testsupport::TruncateTables({"backend_api_logs"});
    HTTPRequest req;
    req.method = "POST";
    req.url = "https://telia.example/b2b/ts/nebi1.1/v3/api/service";
    req.body = replyOf(c.size);
    const std::string reply = replyOf(c.size + 1);
    call(NewCorrelationID(), req, 200, Headers(), reply);

    const auto got = rows();
    ASSERT_EQ(got.size(), 1u);
    const auto& row = got[0];
    EXPECT_EQ(row.RequestBodySize, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(row.RequestBodyHash, hashBody(*req.body));
    EXPECT_EQ(row.ResponseBodySize, static_cast<std::int64_t>(c.size + 1));
    EXPECT_EQ(row.ResponseBodyHash, hashBody(reply));
    if (c.compressed) {
      EXPECT_TRUE(row.RequestBody.empty());
      EXPECT_EQ(gunzip(row.RequestBodyCompressed), *req.body);
    } else {
      EXPECT_TRUE(row.RequestBodyCompressed.empty());
      EXPECT_EQ(row.RequestBody, *req.body);
    }
    const bool reply_compressed = c.size + 1 > kMaxInlineBodyBytes;
    EXPECT_EQ(reply_compressed ? gunzip(row.ResponseBodyCompressed) : row.ResponseBody, reply);
    EXPECT_EQ(row.ResponseTimeMs, 1234);
    EXPECT_FALSE(row.Flagged);
  }
}

TEST_F(BackendAPILoggerTest, EmptyBodiesLeaveTheirColumnsNull) {
  HTTPRequest req;
  req.url = "https://cesar2.example/dpwholesale/user";
  call(NewCorrelationID(), req, 204, Headers(), "");
  const auto got = rows();
  ASSERT_EQ(got.size(), 1u);
  // NULL reads back as zero and empty; the count below asks the database itself.
  EXPECT_EQ(got[0].RequestBodySize, 0);
  EXPECT_EQ(got[0].RequestBodyHash, "");
  EXPECT_EQ(got[0].ResponseBodySize, 0);
  EXPECT_TRUE(got[0].RequestHeaders.empty());
  EXPECT_TRUE(got[0].ResponseHeaders.empty());
  const auto nulls =
      must(client_->For<ent::BackendAPILog>()
               .Query()
               .Where(col::RequestBodySize.IsNull(), col::RequestBodyHash.IsNull(), col::RequestBody.IsNull(),
                      col::RequestBodyCompressed.IsNull(), col::ResponseBodySize.IsNull(), col::ResponseBody.IsNull(),
                      col::ResponseBodyCompressed.IsNull(), col::RequestHeaders.IsNull(), col::ResponseHeaders.IsNull(),
                      col::ErrorMessage.IsNull(), col::FlagReason.IsNull())
               .Count(ctx_));
  EXPECT_EQ(nulls, 1);
}

TEST_F(BackendAPILoggerTest, HeadersAreMaskedAndURLCredentialsStripped) {
  HTTPRequest req;
  req.url = "https://user:secret@cesar2.example/dpwholesale/org";
  req.headers.Set("Authorization", "Basic dXNlcjpzZWNyZXQ=");
  req.headers.Set("Proxy-Authorization", "Basic cHJveHk6cHc=");
  req.headers.Set("Accept", "application/json");
  const Headers response{{"Set-Cookie", {"session=abc"}}, {"X-Request-ID", {"r1"}}};
  const core::Error err("GET \"https://user:secret@cesar2.example/dpwholesale/org\": boom");
  call(NewCorrelationID(), req, 0, response, "", &err);

  const auto row = rows().at(0);
  EXPECT_EQ(row.RequestURL, "https://cesar2.example/dpwholesale/org");
  EXPECT_EQ(row.ErrorMessage, "GET \"https://cesar2.example/dpwholesale/org\": boom");
  // jsonb gives the text back in its own layout.
  EXPECT_NE(row.RequestHeaders.text.find(R"("Authorization": ["[REDACTED]"])"), std::string::npos)
      << row.RequestHeaders.text;
  EXPECT_NE(row.RequestHeaders.text.find(R"("Proxy-Authorization": ["[REDACTED]"])"), std::string::npos);
  EXPECT_NE(row.RequestHeaders.text.find(R"("Accept": ["application/json"])"), std::string::npos);
  EXPECT_NE(row.ResponseHeaders.text.find(R"("Set-Cookie": ["[REDACTED]"])"), std::string::npos);
  EXPECT_NE(row.ResponseHeaders.text.find(R"("X-Request-ID": ["r1"])"), std::string::npos);
  EXPECT_EQ(row.RequestHeaders.text.find("secret"), std::string::npos);
  EXPECT_EQ(row.RequestHeaders.text.find("dXNl"), std::string::npos);
}

TEST_F(BackendAPILoggerTest, CredentialsGivenToTheClientAreLoggedAsAMaskedHeader) {
  struct Case {
    const char* name;
    Credentials credentials;
    bool logged;
  } cases[] = {
      {"basic", Credentials::Basic("user", "s3cret"), true},
      {"bearer", Credentials::Bearer("tok3n"), true},
      {"none", Credentials{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TruncateTables({"backend_api_logs"});
    HTTPRequest req;
    req.url = "https://cesar2.example/dpwholesale/org";
    req.headers.Set("Accept", "application/json");
    req.credentials = c.credentials;
    call(NewCorrelationID(), req, 200, Headers(), "{}");
    const auto row = rows().at(0);
    EXPECT_EQ(row.RequestHeaders.text.find(R"("Authorization": ["[REDACTED]"])") != std::string::npos, c.logged)
        << row.RequestHeaders.text;
    EXPECT_EQ(row.RequestHeaders.text.find("s3cret"), std::string::npos);
    EXPECT_EQ(row.RequestHeaders.text.find("tok3n"), std::string::npos);
    EXPECT_NE(row.RequestHeaders.text.find(R"("Accept": ["application/json"])"), std::string::npos);
  }
}

TEST_F(BackendAPILoggerTest, Flags) {
  struct Case {
    const char* name;
    int status;
    bool error;
    bool want_flagged;
    std::string want_reason;
  };
  const Case cases[] = {
      {"ok", 200, false, false, ""},
      {"399", 399, false, false, ""},
      {"404", 404, false, true, "http_error"},
      {"transport failure", 0, true, true, "request_error"},
      {"failure after an error status", 500, true, true, "http_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TruncateTables({"backend_api_logs"});
    HTTPRequest req;
    req.url = "https://cesar2.example/dpwholesale/org";
    const core::Error err("connection refused");
    call(NewCorrelationID(), req, c.status, Headers(), "x", c.error ? &err : nullptr);
    const auto row = rows().at(0);
    EXPECT_EQ(row.Flagged, c.want_flagged);
    EXPECT_EQ(row.FlagReason, c.want_reason);
    EXPECT_EQ(row.ResponseStatusCode, c.status);
    EXPECT_EQ(row.ErrorMessage, c.error ? "connection refused" : "");
  }
}

TEST_F(BackendAPILoggerTest, BinaryBodyIsStoredCompressed) {
  HTTPRequest req;
  req.url = "https://cesar2.example/x";
  const std::string binary("\x00\x01\xff\xfe zip", 8);
  call(NewCorrelationID(), req, 200, Headers(), binary);
  const auto row = rows().at(0);
  EXPECT_TRUE(row.ResponseBody.empty());
  EXPECT_EQ(gunzip(row.ResponseBodyCompressed), binary);
  EXPECT_EQ(row.ResponseBodySize, 8);
}

TEST_F(BackendAPILoggerTest, ResponseWithoutRequestWritesNothing) {
  const auto id = NewCorrelationID();
  auto st = logger_->LogResponse(ctx_, id, 200, Headers(), "x", 1ms, nullptr);
  EXPECT_TRUE(st);
  EXPECT_TRUE(rows().empty());
  const auto warned = logs_.With("No pending request found for correlation ID");
  ASSERT_EQ(warned.size(), 1u);
  const std::string want_id = "\"correlation_id\":\"" + id.String() + "\"";
  EXPECT_NE(warned[0].find(want_id), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find(R"("level":"warning")"), std::string::npos);
}

TEST_F(BackendAPILoggerTest, StaleRequestsAreSwept) {
  HTTPRequest req;
  req.url = "https://cesar2.example/x";
  const auto old_id = NewCorrelationID();
  ASSERT_TRUE(logger_->LogRequest(ctx_, old_id, "cesar2", "x", req, ""));
  now_ += 4min;
  const auto young_id = NewCorrelationID();
  ASSERT_TRUE(logger_->LogRequest(ctx_, young_id, "cesar2", "x", req, ""));
  now_ += 1min + 1s;
  logger_->SweepForTest();
  EXPECT_EQ(logger_->PendingForTest(), 1u);
  const auto swept = logs_.With("Cleaned up stale in-flight API requests");
  ASSERT_EQ(swept.size(), 1u);
  EXPECT_NE(swept[0].find(R"("stale_count":1)"), std::string::npos) << swept[0];
  ASSERT_TRUE(logger_->LogResponse(ctx_, old_id, 200, Headers(), "", 1ms, nullptr));
  EXPECT_TRUE(rows().empty());
  ASSERT_TRUE(logger_->LogResponse(ctx_, young_id, 200, Headers(), "", 1ms, nullptr));
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(BackendAPILoggerTest, DisabledLoggerRecordsNothing) {
  BackendAPILogger off(&*client_, false);
  BackendAPILogger no_client(nullptr, true);
  HTTPRequest req;
  req.url = "https://cesar2.example/x";
  for (BackendAPILogger* l : {&off, &no_client}) {
    const auto id = NewCorrelationID();
    EXPECT_TRUE(l->LogRequest(ctx_, id, "cesar2", "x", req, "b"));
    EXPECT_TRUE(l->LogResponse(ctx_, id, 500, Headers(), "b", 1ms, nullptr));
    EXPECT_TRUE(l->SetParseResult(ctx_, id, false, {}, {{{"path", "p"}}}));
  }
  EXPECT_TRUE(rows().empty());
  auto pruned = no_client.PruneUnflaggedLogs(ctx_, {});
  ASSERT_TRUE(pruned);
  EXPECT_FALSE(pruned->has_value());
}

// The call a caller gave up on is the one the log is for: its context has ended
// when the logging client reports it, and the row is still written.
TEST_F(BackendAPILoggerTest, TimedOutCallStillGetsItsRow) {
  FakePeer peer;
  FakeResponse slow;
  slow.body = std::string(100, 'b');
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  slow.stream = [opened](const FakeResponse::Writer& write) {
    if (!write(std::string(10, 'b'))) return false;
    opened.wait();
    return false;
  };
  peer.On("GET", "/dpwholesale/org", slow);
  HTTPClient plain({});
  LoggingHTTPClient client(plain, *logger_, "cesar2");
  HTTPRequest req;
  req.url = peer.BaseURL() + "/dpwholesale/org";
  req.credentials = Credentials::Basic("u", "p");
  // Long enough for the status line to arrive on a busy machine; the body never
  // ends before it.
  auto ctx = ctx_.WithTimeout(2s);
  auto resp = client.Do(ctx, req);
  gate->set_value();
  ASSERT_FALSE(resp);
  ASSERT_TRUE(ctx.Done());

  const auto got = rows();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Backend, "cesar2");
  EXPECT_EQ(got[0].APIName, "dpwholesale_org");
  EXPECT_EQ(got[0].ResponseStatusCode, 200);
  EXPECT_TRUE(got[0].Flagged);
  EXPECT_EQ(got[0].FlagReason, "request_error");
  EXPECT_NE(got[0].ErrorMessage.find("context deadline exceeded"), std::string::npos);
  EXPECT_EQ(got[0].CorrelationID.size(), 36u);
}

TEST_F(BackendAPILoggerTest, ParseResultUpdatesAndFlagsTheRow) {
  HTTPRequest req;
  req.url = "https://telia.example/b2b";
  const auto id = NewCorrelationID();
  call(id, req, 200, Headers(), "<ok/>");
  ASSERT_TRUE(logger_->SetParseResult(ctx_, id, true, {{{"path", "a.b"}, {"message", "odd"}}}, {}));
  auto row = rows().at(0);
  EXPECT_TRUE(row.ParseSuccess);
  EXPECT_EQ(row.FlagReason, "parse_warning");
  EXPECT_NE(row.ParseWarnings.text.find(R"("path": "a.b")"), std::string::npos) << row.ParseWarnings.text;

  ASSERT_TRUE(logger_->SetParseResult(ctx_, id, false, {{{"path", "w"}}}, {{{"path", "e"}, {"type", "parse_failed"}}}));
  row = rows().at(0);
  EXPECT_FALSE(row.ParseSuccess);
  EXPECT_TRUE(row.Flagged);
  EXPECT_EQ(row.FlagReason, "parse_error");

  // An id without a row is no error.
  EXPECT_TRUE(logger_->SetParseResult(ctx_, NewCorrelationID(), true, {}, {}));
}

TEST_F(BackendAPILoggerTest, PruneKeepsFlaggedRowsAndTheNewestPerAPI) {
  HTTPRequest req;
  req.url = "https://cesar2.example/x";
  auto log = [&](const char* api, int status) {
    const auto id = NewCorrelationID();
    ASSERT_TRUE(logger_->LogRequest(ctx_, id, "cesar2", api, req, ""));
    ASSERT_TRUE(logger_->LogResponse(ctx_, id, status, Headers(), "", 1ms, nullptr));
  };
  for (int i = 0; i < 5; ++i) log("org", 200);
  for (int i = 0; i < 2; ++i) log("user", 200);
  log("org", 500);  // flagged: never pruned

  auto apis = must(logger_->getDistinctAPIs(ctx_));
  EXPECT_EQ(apis, (std::vector<apiKeyPair>{{"cesar2", "org"}, {"cesar2", "user"}}));

  auto dry = must(logger_->PruneUnflaggedLogs(ctx_, {3, -1, true}));
  ASSERT_TRUE(dry.has_value());
  EXPECT_EQ(dry->DeletedByCount, 2);
  EXPECT_EQ(dry->TotalDeleted, 2);
  EXPECT_EQ(rows().size(), 8u);

  auto done = must(logger_->PruneUnflaggedLogs(ctx_, {3, 0, false}));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->DeletedByAge, 0);
  EXPECT_EQ(done->DeletedByAPI, (std::map<std::string, std::int64_t>{{"cesar2:org", 2}}));
  EXPECT_EQ(done->TotalDeleted, 2);
  const auto left = rows();
  ASSERT_EQ(left.size(), 6u);
  // The two oldest "org" rows went.
  EXPECT_EQ(left[0].ID, 3);

  // By age: everything unflagged is older than a day from a clock 2 days ahead.
  now_ += std::chrono::hours(48);
  auto aged = must(logger_->PruneUnflaggedLogs(ctx_, {0, 1, false}));
  EXPECT_EQ(aged->DeletedByAge, 5);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(rows()[0].Flagged);
}

}  // namespace
}  // namespace korvane::backend
