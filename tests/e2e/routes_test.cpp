// The route table of the running program: every route answers for real (open ones
// without a key; guarded ones 401 without one and their own answer with one), the
// Telia routes and the webhook exist only with Telia, and the CORS rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::e2e {
namespace {

using nlohmann::json;
using server::testing::FreePort;

// A station with presence and a cached AF34 row: enough for the network, catchment
// and cache routes to find something.
constexpr const char* kSeed = R"(
  INSERT INTO network_nodes (station_id, has_presence, node_type, lat, lon) VALUES ('POP', true, 'O', 55.71, 13.2);
  INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, source, updated_at)
    VALUES ('STORGATAN', '12', '', 'LUND', '22222', 'PT-1', 'csv', now());
)";

// One request and the answer expected for it. `guarded` decides two things in EveryRouteAnswers:
// whether the request is first sent without a key and must be refused, and whether the real
// request carries the API key or the webhook credential.
struct Route {
  const char* method;
  const char* target;
  // A std::string, unlike the method and target, because the webhook row holds a document read
  // from a file at run time.
  std::string body;
  bool guarded;
  int status;           // the answer with the key (and the webhook credential)
  std::string content;  // the Content-Type, by its start
  std::string excerpt;  // a piece of the answer's body
};

// Ends in its own CRLF, so it can be joined to KeyHeader() by plain concatenation when a request
// has to carry both credentials.
const std::string kRoutesWebhookAuth = std::string("X-Webhook-Token: ") + kWebhookToken + "\r\n";

// The rows are sent from top to bottom against one database, so their order matters. The order
// SO-9001 is placed before the rows that read, cancel and list it, and the Ability request that is
// answered with ACK-4711 comes before the row that looks that reference up. PT-1 and the node
// count of 1 come from kSeed. The webhook row is not guarded, because it is let in by its own
// token and not by an API key.
std::vector<Route> allRoutes() {
  const std::string status_doc = WebhookTestData("order_status.xml");
  return {
      {"GET", "/health", "", false, 200, "application/json", R"("database":"healthy")"},
      {"GET", "/health/backends", "", false, 200, "application/json", R"("cesar2":{"status":"healthy"})"},
      {"GET", "/ready", "", false, 200, "application/json", R"({"status":"ready"})"},
      {"GET", "/version", "", false, 200, "application/json", R"("version":)"},
      {"GET", "/metrics", "", false, 200, "text/plain", "http_requests_total"},
      {"GET", "/api/v1/cesar2/nodes", "", true, 200, "application/json", R"("success":true)"},
      {"GET", "/api/v1/cesar2/areas", "", true, 200, "application/json", R"("success":true)"},
      {"GET", "/api/v1/cesar2/areas/stream", "", true, 200, "application/json", "["},
      {"GET", "/api/v1/cesar2/connectivity", "", true, 200, "application/json", R"("success":true)"},
      {"GET", "/api/v1/fiber-areas?lat=55.7&lon=13.19", "", true, 200, "application/json", R"("success":true)"},
      {"GET", "/api/v1/fiber-areas/stream?lat=55.7&lon=13.19", "", true, 200, "application/json", "["},
      {"POST", "/api/v1/pricing/availability", R"({"queries":[{"type":"point","lat":55.7,"lon":13.19}]})", true, 200,
       "application/json", R"("results")"},
      {"GET", "/api/v1/network/nodes", "", true, 200, "application/json", R"("station_id":"POP")"},
      {"GET", "/api/v1/network/nodes/POP/catchment", "", true, 200, "application/json", R"("success":true)"},
      {"GET", "/api/v1/network/edges", "", true, 200, "application/json", R"("success":true)"},
      {"POST", "/api/v1/network/resolve", R"({"lat":55.7,"lon":13.19})", true, 200, "application/json",
       R"("serving_presence_node":null)"},
      {"GET", "/api/v1/network/twf-zones", "", true, 200, "application/json", "["},
      {"GET", "/api/v1/network/catchments", "", true, 200, "application/json", R"("success":true)"},
      {"POST", "/api/v1/admin/network/reload", "", true, 200, "application/json", R"("nodes":1)"},
      {"GET", "/api/v1/admin/fmo/batches", "", true, 200, "application/json", R"({"data":{"batches":[]}})"},
      {"POST", "/api/v1/admin/fmo/import", "", true, 400, "application/json", R"("success":false)"},
      {"POST", "/api/v1/admin/bff/enqueue", R"({"addresses":[{"street":"Storgatan","number":"14","city":"Lund"}]})",
       true, 200, "application/json", R"("data")"},
      {"GET", "/api/v1/admin/bff/queue/status", "", true, 200, "application/json", R"("data")"},
      {"GET", "/api/v1/af34/cache", "", true, 200, "application/json", R"("point_id":"PT-1")"},
      {"GET", "/api/v1/af34/cache/stream", "", true, 200, "application/x-ndjson", R"("point_id":"PT-1")"},
      {"GET", "/api/v1/af34/cache/stats", "", true, 200, "application/json", R"("data")"},
      {"GET", "/api/v1/af34/cache/PT-1", "", true, 200, "application/json", R"("point_id":"PT-1")"},
      {"GET", "/api/v1/telia/af34?q=Storgatan%2012,%20Lund", "", true, 200, "application/json", R"("success":true)"},
      {"GET", "/api/v1/telia/bff?q=Storgatan%2012,%20Lund", "", true, 503, "application/json",
       "BFF search is not configured"},
      {"POST", "/api/v1/telia/ability",
       R"({"address":{"street":"Storgatan","number":"12","city":"Lund"},"business_agreement":"AGR-TWF-3Y"})", true, 200,
       "application/json", "ACK-4711"},
      {"GET", "/api/v1/telia/ability/ACK-4711", "", true, 200, "application/json", "ACK-4711"},
      {"POST", "/api/v1/telia/orders", R"({"quote_id":"Q-778899","business_agreement":"AGR-TWF-3Y"})", true, 201,
       "application/json", R"("supplier_order_id":"SO-9001")"},
      {"GET", "/api/v1/telia/orders/SO-9001", "", true, 200, "application/json", R"("success":true)"},
      {"DELETE", "/api/v1/telia/orders/SO-9001", "", true, 200, "application/json", R"("status":"cancelled")"},
      {"GET", "/api/v1/telia/orders/SO-9001/events", "", true, 200, "application/json", R"("success":true)"},
      {"GET", "/api/v1/telia/orders", "", true, 200, "application/json", R"("supplier_order_id":"SO-9001")"},
      {"POST", "/api/v1/webhooks/telia", status_doc, false, 200, "text/xml", "AcceptanceAcknowledgement"},
  };
}

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing has to come before seeding: both seeded tables are among those it empties, and rows
    // left by an earlier test would change counts such as the one node that the reload reports.
    ClearTables();
    testsupport::ExecSQL(kSeed);
  }
  // GoogleTest builds a new fixture for each test, so the recorded requests start at none and the
  // exact counts below hold.
  FakeSuppliers suppliers_;
};

TEST_F(RoutesTest, EveryRouteAnswers) {
  // Database call logging is switched on for this test, which later looks for rows in
  // backend_api_logs and for the log line that announces the logging.
  auto running = Start(Environment(FreePort(), suppliers_, {{"BACKEND_LOGGING_ENABLED", "true"}}));
  ASSERT_TRUE(running);
  const auto routes = allRoutes();
  // Pins the size of the table, so a row added or lost by accident is noticed: 31 guarded routes
  // and 6 open ones.
  ASSERT_EQ(routes.size(), 37u);
  int client = 10;
  for (const Route& r : routes) {
    SCOPED_TRACE(std::string(r.method) + " " + r.target);
    RawConnection c = running->Connect(client++);
    if (r.guarded) {
      // The refused attempt uses the same method and body as the real one. If the handler ran in
      // spite of the 401, the order and cancellation routes would each send their document twice,
      // and the counts of one after the loop would fail.
      auto refused = c.Do(r.method, r.target, "", r.body);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->status, 401);
      // The whole body is compared, with its closing newline, so a change in the key order or
      // wording of the refusal fails here.
      EXPECT_EQ(refused->body, R"({"error":{"code":"UNAUTHORIZED","message":"API key required"},"success":false})"
                               "\n");
    }
    // Open routes get the webhook token too. Only the webhook needs it, and they have to answer
    // without an API key.
    const std::string headers = r.guarded ? KeyHeader() : kRoutesWebhookAuth;
    auto res = c.Do(r.method, r.target, headers, r.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, r.status) << res->body;
    // Only the start is compared, so a charset after the media type does not matter.
    EXPECT_TRUE(res->headers["content-type"].starts_with(r.content)) << res->headers["content-type"];
    EXPECT_NE(res->body.find(r.excerpt), std::string::npos) << res->body;
  }
  // The router's own answers need no key: POST to an any-method route is served,
  // a known path under another method is 405.
  RawConnection c = running->Connect(client++);
  auto health = c.Do("POST", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // Sent without a key to a guarded route: 405 and not 401 shows that the method is checked before
  // the key.
  auto wrong_method = c.Do("GET", "/api/v1/pricing/availability");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(wrong_method->headers["allow"], "POST");
  // The key is sent here, so a missing credential cannot be what decides the answer.
  auto unknown = c.Do("GET", "/api/v1/unknown", KeyHeader());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  // What reached the suppliers: the documents of the Telia routes, and the calls
  // recorded by the database call logger.
  EXPECT_EQ(suppliers_.TeliaDocuments("BTA:OrderRequest").size(), 1u);
  // This one comes from the DELETE row, which cancels the order at the supplier and not just in
  // the local tables.
  EXPECT_EQ(suppliers_.TeliaDocuments("BTA:OrderCancellationRequest").size(), 1u);
  // The check polls, so a log row written some time after the HTTP answer still counts.
  // QueryRows() gives text, hence the comparison with "0".
  EXPECT_TRUE(testsupport::Eventually([] {
    return testsupport::QueryRows("SELECT count(*) FROM backend_api_logs WHERE backend = 'telia'")[0][0] != "0";
  }));

  // Stop() has to come before the messages are read: the last lines of the list, from "Received
  // shutdown signal" on, are logged only when the process is told to end.
  EXPECT_TRUE(running->Stop()) << running->process->Output();
  EXPECT_TRUE(InOrder(
      running->process->Messages(),
      {"Starting Korvane", "Database connected", "Cache connected", "Backend API DB logging enabled",
       "CESAR2 backend registered", "Telia backend registered", "Telia order and ability quote persistence enabled",
       "Network graph reloaded", "CESAR2 bulk export and fiber areas endpoints registered",
       "Telia BFF synchronous search disabled (TWF_BFF_USER/PASS not set)",
       "Telia API endpoints registered at /api/v1/telia/",
       "Telia webhook endpoint registered at /api/v1/webhooks/telia", "Server starting", "Starting server",
       "Received shutdown signal", "Shutting down server", "Server stopped", "Shutdown complete"}));
}

// The suppliers' settings turn Telia on, and the extra setting, applied last, turns it off again.
// The peer keeps running, so a call to Telia would be recorded rather than lost.
TEST_F(RoutesTest, WithoutTeliaItsRoutesAndTheWebhookAreUnknown) {
  auto running = Start(Environment(FreePort(), suppliers_, {{"TELIA_ENABLED", "false"}}));
  ASSERT_TRUE(running);
  int client = 10;
  for (const Route& r : allRoutes()) {
    const std::string_view target = r.target;
    // Keeps ten rows, the nine under /api/v1/telia and the webhook. The AF34 cache routes live
    // under /api/v1/af34 and are passed over, though they hold Telia data.
    if (!target.starts_with("/api/v1/telia") && !target.starts_with("/api/v1/webhooks")) continue;
    SCOPED_TRACE(std::string(r.method) + " " + r.target);
    RawConnection c = running->Connect(client++);
    // Both credentials go with each request, so the 404 means that the route does not exist and
    // not that the caller was turned away.
    auto res = c.Do(r.method, r.target, KeyHeader() + kRoutesWebhookAuth, r.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "404 page not found\n");
  }
  // The rest of the table stays: the availability engine runs without Telia.
  RawConnection c = running->Connect(client++);
  auto res = c.Do("POST", "/api/v1/pricing/availability", KeyHeader(),
                  R"({"queries":[{"type":"point","lat":55.7,"lon":13.19}]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // Not even a token request may reach the peer, either at start-up or during the availability
  // search above.
  EXPECT_TRUE(suppliers_.Telia().Requests().empty());
  EXPECT_TRUE(running->Stop()) << running->process->Output();
  // Read after Stop(), so the list covers the whole run, shutdown included.
  const auto messages = running->process->Messages();
  for (const char* absent : {"Telia backend registered", "Telia order and ability quote persistence enabled",
                             "Telia API endpoints registered at /api/v1/telia/",
                             "Telia webhook endpoint registered at /api/v1/webhooks/telia"}) {
    // Compares whole messages, so these texts have to match the log lines that EveryRouteAnswers
    // expects to find; a reworded line would make this check pass without proving anything.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), absent), 0) << absent;
  }
}

// LISTEN_ADDRESS keeps the server to one address; without it, it listens on every one.
TEST_F(RoutesTest, ListenAddressLimitsWhereItIsReached) {
  // An empty `extra` leaves LISTEN_ADDRESS out of what the test adds, which is the case of a
  // server that listens everywhere.
  struct Case {
    std::map<std::string, std::string> extra;
    bool reached_on_other_address;
  };
  for (const Case& k : std::vector<Case>{{{{"LISTEN_ADDRESS", "127.0.0.1"}}, false}, {{}, true}}) {
    SCOPED_TRACE(k.reached_on_other_address ? "every address" : "127.0.0.1");
    auto running = Start(Environment(FreePort(), suppliers_, k.extra));
    ASSERT_TRUE(running);
    // To() takes the address to connect to, while Running::Connect() varies the client's own
    // address and keeps the default target.
    RawConnection on_loopback = RawConnection::To("127.0.0.1", running->port);
    auto res = on_loopback.Do("GET", "/health", "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    bool reached = false;
    try {
      RawConnection other = RawConnection::To("127.0.0.2", running->port);
      reached = true;
    } catch (const std::exception&) {
      reached = false;
    }
    EXPECT_EQ(reached, k.reached_on_other_address);
    // The process is stopped in each round, before the next one starts with the other setting on a
    // port of its own.
    EXPECT_TRUE(running->Stop()) << running->process->Output();
  }
}

// One listed origin, then "*": the star allows every origin and ends the list, so the
// origin before it is never echoed with credentials. With the origin alone, it is.
TEST_F(RoutesTest, CORSRules) {
  // One setting of the server, the origin a client sends, and the two headers expected back.
  struct Case {
    std::string setting;
    std::string origin;
    std::string allow_origin;  // empty: no header
    // "true" is expected only beside an echoed origin: browsers do not accept credentials together
    // with a star.
    std::string credentials;
  };
  // Rows with the same setting stand together, because the loop restarts the server whenever the
  // setting changes: these six rows need two starts, and mixed rows would need more.
  const std::vector<Case> cases = {
      {"https://a.example,*", "https://a.example", "*", ""},
      {"https://a.example,*", "https://other.example", "*", ""},
      {"https://a.example,*", "", "*", ""},
      {"https://a.example", "https://a.example", "https://a.example", "true"},
      {"https://a.example", "https://other.example", "", ""},
      {"https://a.example", "", "", ""},
  };
  // Empty at first and so unlike the setting of any row, which makes the first row start a server.
  std::string started_with;
  std::optional<Running> running;
  int client = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.setting + " / " + k.origin);
    if (k.setting != started_with) {
      // No server runs before the first row. Later the old one is stopped, and its exit checked,
      // before `running` is overwritten.
      if (running) {
        EXPECT_TRUE(running->Stop());
      }
      running = Start(Environment(FreePort(), suppliers_, {{"CORS_ALLOWED_ORIGINS", k.setting}}));
      ASSERT_TRUE(running);
      started_with = k.setting;
    }
    RawConnection c = running->Connect(client++);
    // An empty origin means that no Origin header is sent at all, not one with an empty value.
    const std::string origin = k.origin.empty() ? "" : "Origin: " + k.origin + "\r\n";
    // An answer of a route, and a preflight of a guarded route without a key.
    for (const char* method : {"GET", "OPTIONS"}) {
      SCOPED_TRACE(method);
      // Only GET carries the key. A browser sends a preflight without credentials, so OPTIONS has
      // to be answered before the key is checked.
      auto res = c.Do(method, "/api/v1/af34/cache/stats", std::string(method) == "GET" ? origin + KeyHeader() : origin);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, std::string(method) == "GET" ? 200 : 204);
      // A missing header is read as empty text, which is how the table writes "no header"; the
      // credentials below are handled in the same way.
      EXPECT_EQ(res->headers.contains("access-control-allow-origin") ? res->headers["access-control-allow-origin"] : "",
                k.allow_origin);
      EXPECT_EQ(res->headers.contains("access-control-allow-credentials")
                    ? res->headers["access-control-allow-credentials"]
                    : "",
                k.credentials);
      // These two headers are expected in every row, even where the origin is not allowed and gets
      // no allow-origin header.
      EXPECT_EQ(res->headers["access-control-allow-methods"], "GET, POST, PUT, DELETE, OPTIONS");
      EXPECT_EQ(res->headers["x-frame-options"], "DENY");
    }
  }
  // The loop stops a server only when the setting changes, so the one started for the last setting
  // is still running and is stopped here.
  if (running) {
    EXPECT_TRUE(running->Stop());
  }
}

}  // namespace
}  // namespace korvane::e2e
