// The AF34 cache export and lookup-queue admin routes in the assembled server:
// behind the API key, the literal stream and stats routes never taken as point
// ids, and the NDJSON stream delivered whole through the chain.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "internal/server/server.hpp"
#include "tests/server/assembled_server.hpp"
#include "tests/server/raw_http.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RawConnection;

// A whole raw header line, CRLF included. key-1 has to match the key that SetUp configures.
const std::string kExportKeyHeader = "X-API-Key: key-1\r\n";

class CacheExportRoutesTest : public testing::AssembledServerTest {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"telia_af34_cache", "bff_lookup_queue"});
    // One statement sees one now(), so the rows lie exactly a minute apart: P1 is the newest
    // import, P3000 the oldest. The tests lean on both the count and this order.
    testsupport::ExecSQL(
        "INSERT INTO telia_af34_cache (street, street_number, city, point_id, source, imported_at)"
        " SELECT 'Gata', i::text, 'Kista', 'P' || i, 'csv', now() - i * interval '1 minute'"
        " FROM generate_series(1, 3000) AS i");
    AssembledServerTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so the failure has
    // to be caught again here.
    ASSERT_FALSE(HasFatalFailure());
    config_.Backends.CESAR2.Enabled = false;
    config_.Backends.Telia.Enabled = false;
    config_.APIAuth.Enabled = true;
    config_.APIAuth.Keys = {{"key-1", "tests"}};
    // The server starts last, once the rows and the settings above are in place.
    server_ = startServer();
    ASSERT_GT(server_->Port(), 0);
  }
  void TearDown() override {
    // EXPECT, not ASSERT: the base TearDown below has to run even when stopping fails.
    EXPECT_TRUE(stopServer().has_value());
    AssembledServerTest::TearDown();
  }
};

// Each row goes out twice, without the key and then with it. Row order matters: enqueue reporting
// one enqueued and no duplicate shows that its refused twin queued nothing, and the queue status
// row then finds that one address pending.
TEST_F(CacheExportRoutesTest, SixRoutesBehindTheKey) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* contains;
  } cases[] = {
      {"GET", "/api/v1/af34/cache?limit=2", "", 200, R"("total":3000)"},
      {"GET", "/api/v1/af34/cache/stats", "", 200, R"({"data":{"by_source":{"csv":3000})"},
      {"GET", "/api/v1/af34/cache/P7", "", 200, R"({"data":{"street":"Gata","street_number":"7")"},
      {"GET", "/api/v1/af34/cache/nope", "", 404, "point_id not found"},
      {"GET", "/api/v1/af34/cache/stream?o_node=none", "", 200, ""},
      {"POST", "/api/v1/admin/bff/enqueue", R"({"addresses":[{"street":"Gata","city":"Kista"}]})", 200,
       R"({"data":{"enqueued":1,"skipped_cached":0,"skipped_dup":0}})"},
      {"GET", "/api/v1/admin/bff/queue/status", "", 200, R"({"data":{"pending":1,)"},
  };
  RawConnection c(server_->Port());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    auto refused = c.Do(k.method, k.target, "", k.body);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto res = c.Do(k.method, k.target, kExportKeyHeader, k.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status) << res->body;
    // An empty contains is found at position 0, so for the filtered stream row the status is the
    // real check.
    EXPECT_NE(res->body.find(k.contains), std::string::npos) << res->body;
  }
  // The wrong method is the router's, before any key check.
  auto wrong = c.Do("POST", "/api/v1/af34/cache/stats");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);
}

TEST_F(CacheExportRoutesTest, StreamArrivesWholeAndChunked) {
  RawConnection c(server_->Port());
  auto res = c.Do("GET", "/api/v1/af34/cache/stream", kExportKeyHeader);
  ASSERT_TRUE(res);  // a cut transfer would not read as a whole answer
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->headers["content-type"], "application/x-ndjson");
  EXPECT_EQ(res->headers["transfer-encoding"], "chunked");
  std::size_t n = 0;
  std::size_t start = 0;
  // Each turn takes the line from start up to the newline at nl, then steps past it. n counts the
  // lines done, so the first line, at n = 0, must be P1.
  for (std::size_t nl; (nl = res->body.find('\n', start)) != std::string::npos; start = nl + 1, ++n) {
    const json entry = json::parse(res->body.substr(start, nl - start));
    EXPECT_EQ(entry["point_id"], "P" + std::to_string(n + 1));
  }
  // start reaches the end only if the last byte is a newline; a tail without one would leave it
  // short.
  EXPECT_EQ(start, res->body.size());
  EXPECT_EQ(n, 3000u);
  // The connection stays usable after a whole stream.
  auto next = c.Do("GET", "/api/v1/af34/cache/P1", kExportKeyHeader);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

}  // namespace
}  // namespace korvane::server
