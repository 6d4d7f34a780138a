// The assembled server in this process: open routes through the whole chain, and a
// drain that runs out of time.
#include "internal/server/server.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <future>
#include <optional>
#include <pqxx/pqxx>

#include "tests/server/assembled_server.hpp"
#include "tests/server/middleware_process.hpp"
#include "tests/server/raw_http.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

// Each test holds and stops the server it starts.
class ServerTest : public testing::AssembledServerTest {
 protected:
  void SetUp() override {
    // Emptied before anything else is set up, because the tests share one database and leftover
    // stations would change what the server loads at start.
    testsupport::TruncateTables({"bff_lookup_queue", "network_edges", "network_nodes"});
    AssembledServerTest::SetUp();
  }

  std::unique_ptr<Server> start(ServerOptions options = {}) { return startServer(options); }
};

TEST_F(ServerTest, OpenRoutesThroughTheChain) {
  auto s = start();
  RawConnection c(s->Port());
  // All requests of this test share one kept-alive connection, so each answer must be framed
  // correctly for the next one to be read.
  for (const char* method : {"GET", "POST", "DELETE"}) {
    auto health = c.Do(method, "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200) << method;
    // Header names arrive in lower case. Indexing the map with a missing name yields an empty
    // string, so an absent header fails the check and does not crash the test.
    EXPECT_FALSE(health->headers["x-request-id"].empty());
    EXPECT_EQ(health->headers["x-frame-options"], "DENY");
    EXPECT_EQ(health->headers["access-control-allow-origin"], "*");
  }
  auto version = c.Do("GET", "/version");
  ASSERT_TRUE(version);
  EXPECT_NE(version->body.find("\"version\":\"dev\""), std::string::npos);
  // Asked after /version, since the counter checked below exists only once that request has been
  // served. The search string also fixes the order of the labels.
  auto metrics = c.Do("GET", "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics->body.find(R"(http_requests_total{endpoint="/version",method="GET",status="200"})"),
            std::string::npos);
  auto missing = c.Do("GET", "/api/v1/no-such-route");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  // The start-up load found no stations.
  EXPECT_EQ(s->getGraph(), nullptr);
  ASSERT_TRUE(s->Shutdown(core::Context::Background().WithTimeout(10s)).has_value());
  EXPECT_TRUE(serving_.get().has_value());
  EXPECT_EQ(logs_.WithMessage("Server stopped").size(), 1u);
}

TEST_F(ServerTest, AssemblyBuildsTheSupplierPieces) {
  // The process id keeps test binaries that run at the same time out of each other's directory.
  const std::string dir = "/tmp/korvane_server_calls_" + std::to_string(::getpid());
  config_.BackendLogging.Enabled = true;
  config_.BackendLogging.FileLogging = true;
  config_.Server.DebugLogDir = dir;
  // Both supplier addresses point at local ports picked as free, so calls to them fail quickly and
  // without leaving the machine. The settings must be in place before the server is started.
  config_.Backends.CESAR2.BaseURL = "http://127.0.0.1:" + std::to_string(testing::FreePort());
  config_.Backends.Telia.TokenURL = "http://127.0.0.1:" + std::to_string(testing::FreePort()) + "/token";
  auto s = start();
  EXPECT_TRUE(s->HasTeliaClient());
  EXPECT_TRUE(s->HasTeliaStores());
  EXPECT_TRUE(s->HasDBLogger());
  for (const char* message :
       {"Backend API DB logging enabled", "Backend API file logging enabled", "CESAR2 backend registered",
        "Telia backend registered", "Telia order and ability quote persistence enabled"}) {
    // Exactly one entry each: a piece that is registered twice fails as well as one left out.
    EXPECT_EQ(logs_.WithMessage(message).size(), 1u) << message;
  }
  EXPECT_EQ(logs_.WithMessage("Backend API file logging enabled")[0]["dir"], dir);

  // Neither supplier answers here: both are reported with their own error text.
  RawConnection c(s->Port());
  auto res = c.Do("GET", "/health/backends");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  // Invalid JSON makes the parser throw, which fails the test.
  const auto body = nlohmann::json::parse(res->body);
  EXPECT_EQ(body["status"], "degraded");
  EXPECT_EQ(body["backends"]["cesar2"]["status"], "unhealthy");
  EXPECT_EQ(body["backends"]["telia"]["status"], "unhealthy");
  EXPECT_FALSE(body["backends"]["telia"]["message"].get<std::string>().empty());
  // The refresh check is healthy on its own, yet the overall answer is still 503 and "degraded"
  // because of the two suppliers.
  EXPECT_EQ(body["backends"]["af34_refresh"]["status"], "healthy");
  ASSERT_TRUE(s->Shutdown(core::Context::Background().WithTimeout(10s)).has_value());
  // Removed only after the shutdown, when the server has finished with its log files.
  std::filesystem::remove_all(dir);
}

TEST_F(ServerTest, TeliaOffLeavesItsPiecesOut) {
  config_.Backends.Telia.Enabled = false;
  config_.BackendLogging.Enabled = false;
  // The server is only assembled and never told to serve, so there is nothing to shut down; the
  // test looks at which pieces were built.
  auto s = Server::New(config_, *storage_, *cache_, ServerOptions{.port = 0});
  EXPECT_FALSE(s->HasTeliaClient());
  EXPECT_FALSE(s->HasTeliaStores());
  EXPECT_FALSE(s->HasDBLogger());
  EXPECT_TRUE(logs_.WithMessage("Telia backend registered").empty());
}

TEST_F(ServerTest, NotificationWaitersStartOrAreLeftOut) {
  {
    // The inner scope destroys this server before the port is changed for the second one.
    auto s = Server::New(config_, *storage_, *cache_, ServerOptions{.port = 0});
    EXPECT_TRUE(s->HasAF34Waiter());
    EXPECT_TRUE(s->HasAbilityWaiter());
  }
  // The waiters open connections of their own from the settings; the pool is fine.
  config_.Database.Port = testing::FreePort();
  auto s = Server::New(config_, *storage_, *cache_, ServerOptions{.port = 0});
  EXPECT_FALSE(s->HasAF34Waiter());
  EXPECT_FALSE(s->HasAbilityWaiter());
  // Failing to start a waiter does not stop the assembly: New still returns a server, and each
  // failure is logged once.
  EXPECT_EQ(logs_.WithMessage("Failed to start AF34 cache waiter (NTP pricing disabled)").size(), 1u);
  EXPECT_EQ(logs_.WithMessage("Failed to start Ability quote waiter (async refresh disabled)").size(), 1u);
}

TEST_F(ServerTest, NetworkRoutesBehindTheAPIKey) {
  // X has presence and Y has none. The edge is stored with Y as source and X as target, while the
  // edges route is expected to name X as the source and Y as the target. The node ids are looked
  // up by station, so they need not be known here.
  testsupport::ExecSQL(R"(
    INSERT INTO network_nodes (station_id, has_presence, node_type, lat, lon)
      VALUES ('X', true, 'O', 59, 18), ('Y', false, 'O', 59.1, 18.1);
    INSERT INTO network_edges (source_id, target_id, km, mrc, nrc)
      SELECT s.id, t.id, 1, 2, 3 FROM network_nodes s, network_nodes t WHERE s.station_id = 'Y' AND t.station_id = 'X';)");
  config_.APIAuth.Enabled = true;
  config_.APIAuth.Keys = {{"secret-key", "tester"}};
  auto s = start();
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* contains;
  } cases[] = {
      {"GET", "/api/v1/network/nodes", "", 200, "\"station_id\":\"Y\""},
      {"GET", "/api/v1/network/edges", "", 200, "\"source\":\"X\",\"target\":\"Y\""},
      {"POST", "/api/v1/network/resolve", "{}", 400, "lat and lon are required"},
      {"GET", "/api/v1/network/nodes/Y/catchment?page_size=10", "", 200, "\"page_size\":10"},
      {"GET", "/api/v1/network/catchments", "", 200, "\"catchments\":["},
      {"GET", "/api/v1/network/twf-zones", "", 200, "[]"},
      {"POST", "/api/v1/admin/network/reload", "", 200, "{\"status\":\"reloaded\",\"nodes\":2,\"edges\":1}"},
  };
  RawConnection c(s->Port());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    // Every route is tried without the key first. The admin reload is among them, so a refused
    // call must not get as far as the handler's own answer.
    auto refused = c.Do(k.method, k.target, "", k.body);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto res = c.Do(k.method, k.target, "X-API-Key: secret-key\r\n", k.body);
    ASSERT_TRUE(res);
    // The resolve row expects 400: its key is accepted and the empty object is then turned down by
    // the route itself, which tells this case apart from the 401 above.
    EXPECT_EQ(res->status, k.status) << res->body;
    EXPECT_NE(res->body.find(k.contains), std::string::npos) << res->body;
  }
  // The wrong method is the router's, before any key check.
  auto wrong = c.Do("GET", "/api/v1/network/resolve");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);
  ASSERT_TRUE(s->Shutdown(core::Context::Background().WithTimeout(10s)).has_value());
}

TEST_F(ServerTest, RateLimitPerClientAddress) {
  // The burst as in the program; a slow refill, so that a slow machine cannot earn
  // a token back while the test sends its 21 requests.
  auto s = start(ServerOptions{.rate_limit_rps = 1, .rate_limit_burst = 20});
  // Each source address has a bucket of its own, so an address no other test here uses starts with
  // all 20 tokens.
  RawConnection a(s->Port(), "127.0.5.1");
  for (int i = 0; i < 20; ++i) {
    auto r = a.Do("GET", "/version");
    ASSERT_TRUE(r);
    // A refusal within the burst stops the test at once, and the index tells how many requests had
    // passed.
    ASSERT_EQ(r->status, 200) << i;
  }
  // A machine slow enough to take more than a second for those earns a token back
  // now and then, so the refusal may come a few requests later; it must come.
  std::optional<testing::RawResponse> limited;
  // Stops at the first refusal. If all 20 extra requests pass, `limited` holds a 200 and the check
  // after the loop fails.
  for (int i = 0; i < 20; ++i) {
    limited = a.Do("GET", "/version");
    ASSERT_TRUE(limited);
    if (limited->status != 200) break;
  }
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->body, "Rate limit exceeded\n");
  // Connects while the first client's bucket is spent, so a 200 here shows that the limit is not
  // shared.
  RawConnection b(s->Port(), "127.0.5.2");
  auto other = b.Do("GET", "/version");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  ASSERT_TRUE(s->Shutdown(core::Context::Background().WithTimeout(10s)).has_value());
}

TEST_F(ServerTest, DrainPastItsDeadlineFails) {
  auto s = start();
  pqxx::connection locker(testsupport::TestDatabase().ConnectionString());
  pqxx::work tx(locker);
  // This lock mode blocks even plain reads. The health request below therefore hangs on the table
  // until the transaction commits.
  tx.exec0("LOCK TABLE bff_lookup_queue IN ACCESS EXCLUSIVE MODE");
  RawConnection c(s->Port());
  // Sent without reading, since no answer can come while the lock is held.
  c.Send("GET", "/health/backends");
  pqxx::connection watcher(testsupport::TestDatabase().ConnectionString());
  // Waits until some session is queued for a lock. Without this the shutdown could begin before
  // the request reached the database, and the drain would then succeed.
  ASSERT_TRUE(testsupport::Eventually([&] {
    pqxx::nontransaction w(watcher);
    return w.exec1("SELECT count(*) FROM pg_locks WHERE NOT granted")[0].as<int>() > 0;
  }));

  // The stuck request outlasts these 200 ms, so the shutdown has to give up and report its
  // deadline.
  auto st = s->Shutdown(core::Context::Background().WithTimeout(200ms));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "server shutdown failed: context deadline exceeded");
  EXPECT_TRUE(logs_.WithMessage("Server stopped").empty());

  // Releasing the lock lets the request finish. Its answer must still arrive, so the failed drain
  // did not cut the connection.
  tx.commit();
  ASSERT_TRUE(c.Read());
  EXPECT_TRUE(serving_.get().has_value());
}

// A periodic graph reload waiting on a table lock is cancelled by the shutdown,
// which then ends in time although the lock is still held.
TEST_F(ServerTest, ShutdownDuringAReloadBlockedByALock) {
  auto s = start(ServerOptions{.graph_reload_interval = 50ms});
  pqxx::connection locker(testsupport::TestDatabase().ConnectionString());
  pqxx::work tx(locker);
  // Taken only after the start, because the load at start-up reads the same table and would block
  // too.
  tx.exec0("LOCK TABLE network_nodes IN ACCESS EXCLUSIVE MODE");
  pqxx::connection watcher(testsupport::TestDatabase().ConnectionString());
  // Goes on only when a reload is really waiting for the lock; otherwise the shutdown might meet
  // an idle server and prove nothing.
  ASSERT_TRUE(testsupport::Eventually([&] {
    pqxx::nontransaction w(watcher);
    return w.exec1("SELECT count(*) FROM pg_locks WHERE NOT granted")[0].as<int>() > 0;
  }));

  auto shutdown =
      std::async(std::launch::async, [&] { return s->Shutdown(core::Context::Background().WithTimeout(30s)); });
  // The wait of 20 s is shorter than the shutdown's own 30 s, so a shutdown that ends only by
  // running out of time counts as a failure.
  const bool ended = shutdown.wait_for(20s) == std::future_status::ready;
  // Released before the assertion. On a failure the future's destructor waits for the shutdown,
  // which could otherwise still be held up by this lock.
  tx.commit();
  ASSERT_TRUE(ended) << "the shutdown waited for the lock";
  EXPECT_TRUE(shutdown.get().has_value());
  EXPECT_FALSE(logs_.WithMessage("Server stopped").empty());
  EXPECT_TRUE(serving_.get().has_value());
}

// A client's reload has a deadline too: with the table locked it fails instead of
// waiting for the lock.
TEST_F(ServerTest, ManualReloadBlockedByALockFails) {
  config_.Server.WriteTimeout = 2s;
  // With the key check off, the bare POST below reaches the reload.
  config_.APIAuth.Enabled = false;
  auto s = start();
  pqxx::connection locker(testsupport::TestDatabase().ConnectionString());
  pqxx::work tx(locker);
  // Locked after the start, so that the first load gets through and only the client's reload is
  // blocked.
  tx.exec0("LOCK TABLE network_nodes IN ACCESS EXCLUSIVE MODE");
  RawConnection c(s->Port());
  c.Send("POST", "/api/v1/admin/network/reload");
  // Its answer comes too late for the write deadline, so the connection closes
  // without one; what matters is that the reload gave up while the lock is held.
  const bool gave_up =
      testsupport::Eventually([&] { return !logs_.WithMessage("Failed to reload network graph").empty(); }, 60s);
  // The result was stored first, so the lock is released whether or not the reload gave up. The
  // softer check that follows lets the shutdown at the end run in either case.
  tx.commit();
  EXPECT_TRUE(gave_up);
  (void)c.Read(60000);
  ASSERT_TRUE(s->Shutdown(core::Context::Background().WithTimeout(10s)).has_value());
}

TEST_F(ServerTest, ExportRoutesBehindTheAPIKey) {
  // These tables are not among those emptied for every test, so rows from other tests must be
  // cleared here.
  testsupport::TruncateTables({"cached_nodes", "tracked_organizations", "fiber_areas"});
  // Node and area both carry organisation 100, which the connectivity row and the `org_id=100`
  // filter rely on. The envelope spans 18 to 18.1 in longitude and 59 to 59.1 in latitude,
  // longitude first, so the queried point at lat 59.05, lon 18.05 is its centre.
  testsupport::ExecSQL(R"(
    INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, synced_at)
      VALUES ('cesar2', 'n1', '100', 'connection', 'N', now());
    INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,
                             valid_from, is_current, created_at, updated_at, synced_at, geometry)
      VALUES ('cesar2_dark_fiber', 'cesar2', 'A1', 'dark_fiber', 'A', 'h', '{"org_unit_id": "100"}', now(), true,
              now(), now(), now(), ST_MakeEnvelope(18, 59, 18.1, 59.1, 4326));)");
  config_.APIAuth.Enabled = true;
  config_.APIAuth.Keys = {{"secret-key", "tester"}};
  auto s = start();
  struct Case {
    const char* target;
    const char* contains;
  } cases[] = {
      {"/api/v1/cesar2/nodes", "\"id\":\"n1\""},
      {"/api/v1/cesar2/connectivity", "\"supplier_id\":\"100\""},
      {"/api/v1/cesar2/areas", "\"id\":\"A1\""},
      {"/api/v1/cesar2/areas/stream?org_id=100", "\"provider_area_id\":\"A1\""},
      {"/api/v1/fiber-areas?lat=59.05&lon=18.05", "\"provider_area_id\":\"A1\""},
      {"/api/v1/fiber-areas/stream?lat=59.05&lon=18.05", "\"provider_area_id\":\"A1\""},
  };
  RawConnection c(s->Port());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    // The streaming routes must also refuse with a plain 401 before any row is sent.
    auto refused = c.Do("GET", k.target);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto res = c.Do("GET", k.target, "X-API-Key: secret-key\r\n");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_NE(res->body.find(k.contains), std::string::npos) << res->body;
  }
  EXPECT_EQ(logs_.WithMessage("CESAR2 bulk export and fiber areas endpoints registered").size(), 1u);
  ASSERT_TRUE(s->Shutdown(core::Context::Background().WithTimeout(10s)).has_value());
}

TEST_F(ServerTest, StreamCutByTheDatabaseEndsWithoutTheFinalChunk) {
  testsupport::TruncateTables({"fiber_areas"});
  // Far more than the socket buffers hold: about 60 MB of GeoJSON.
  testsupport::ExecSQL(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, geometry)"
      " SELECT 'telia_twf', 'telia', 'Z' || i, 'fixed_price', 'Zon ' || i, 'h', '{}', now(), true, now(), now(),"
      " ST_Buffer(ST_SetSRID(ST_MakePoint(18, 59), 4326), 0.05, 2000) FROM generate_series(1, 200) AS i;");
  auto s = start();
  RawConnection c(s->Port());
  // The client reads nothing yet, so the export stalls with the database still
  // sending; then the database ends that session.
  c.Send("GET", "/api/v1/fiber-areas/stream?lat=59&lon=18&radius=500000");
  pqxx::connection admin(testsupport::TestDatabase().ConnectionString());
  // Finding the session and ending it are one query: it returns a row only once an export is stuck
  // writing to its client, so polling stops right after the termination was requested.
  ASSERT_TRUE(testsupport::Eventually([&] {
    pqxx::nontransaction q(admin);
    return !q.exec(
                 "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
                 " AND query LIKE 'COPY (%' AND wait_event = 'ClientWrite'")
                .empty();
  }));
  const auto started = std::chrono::steady_clock::now();
  // This read first drains what the sockets still hold and then meets the close. No value means
  // that the zero-size chunk never came, so a client can tell the cut export from a complete one.
  EXPECT_FALSE(c.Read(60000).has_value());
  // Ended by the server, not by the read's deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 50s);
  // The broken export must leave nothing behind that holds up a normal drain.
  ASSERT_TRUE(s->Shutdown(core::Context::Background().WithTimeout(10s)).has_value());
}

}  // namespace
}  // namespace korvane::server
