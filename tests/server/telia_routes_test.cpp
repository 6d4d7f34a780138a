// The Telia endpoints in the assembled server: mounted behind the API key only with
// the Telia client, the portal route answering 503 without portal credentials, and
// every route answering through the whole chain against the real stores and a
// Telia peer that refuses to hand out tokens.
#include <gtest/gtest.h>

#include <future>

#include "internal/backend/telia/state/order_store.hpp"
#include "internal/ent/pool_client.hpp"
#include "internal/server/server.hpp"
#include "tests/server/assembled_server.hpp"
#include "tests/server/raw_http.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RawConnection;

struct Route {
  const char* method;
  const char* target;
};
// EveryRouteAnswersEndToEnd refers to these by index, 0 to 8, so the order has to stay and new
// routes belong at the end.
const std::vector<Route> kTeliaRoutes = {
    {"GET", "/api/v1/telia/af34?q=Storgatan%2012,%20Kista"},
    {"GET", "/api/v1/telia/bff?q=Storgatan%2012,%20Kista"},
    {"POST", "/api/v1/telia/ability"},
    {"GET", "/api/v1/telia/ability/REF-1"},
    {"POST", "/api/v1/telia/orders"},
    {"GET", "/api/v1/telia/orders/SO-1"},
    {"DELETE", "/api/v1/telia/orders/SO-1"},
    {"GET", "/api/v1/telia/orders/SO-1/events"},
    {"GET", "/api/v1/telia/orders"},
};

const std::string kTeliaKeyHeader = "X-API-Key: key-1\r\n";

// Points the Telia client at peer_ and leaves the server unstarted, so that a test can still
// change config_ before it calls start() or builds a server itself. With no route at the peer no
// token is issued, and whatever needs one fails in a known way.
class TeliaRoutesTest : public testing::AssembledServerTest {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"telia_orders", "telia_order_events", "telia_ability_quotes"});
    AssembledServerTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    config_.BackendLogging.Enabled = false;
    config_.Backends.CESAR2.Enabled = false;
    config_.Backends.Telia.BaseURL = peer_.BaseURL();
    config_.Backends.Telia.TokenURL = peer_.BaseURL() + "/token";
    config_.Backends.Telia.ClientID = "id";
    config_.Backends.Telia.ClientSecret = "secret";
    config_.APIAuth.Enabled = true;
    config_.APIAuth.Keys = {{"key-1", "tests"}};
  }
  void TearDown() override {
    // PortalSessionOnlyWithUserAndPassword does not call start(), so stopServer() has to succeed
    // with nothing running as well.
    EXPECT_TRUE(stopServer().has_value());
    AssembledServerTest::TearDown();
  }

  void start() {
    server_ = startServer();
    ASSERT_GT(server_->Port(), 0);
  }

  testsupport::FakePeer peer_;  // no routes: every token request gets 404
};

TEST_F(TeliaRoutesTest, WithoutTheTeliaClientEveryRouteIsUnknown) {
  config_.Backends.Telia.Enabled = false;
  config_.Backends.CESAR2.Enabled = true;
  start();
  RawConnection c(server_->Port());
  for (const Route& r : kTeliaRoutes) {
    SCOPED_TRACE(r.target);
    auto res = c.Do(r.method, r.target, kTeliaKeyHeader, "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    // The plain text tells an unknown path from a 404 given by a handler, which would be JSON, as
    // for an unknown quote.
    EXPECT_EQ(res->body, "404 page not found\n");
  }
  EXPECT_TRUE(logs_.WithMessage("Telia API endpoints registered at /api/v1/telia/").empty());
}

TEST_F(TeliaRoutesTest, EveryRouteNeedsTheKey) {
  start();
  RawConnection c(server_->Port());
  for (const Route& r : kTeliaRoutes) {
    SCOPED_TRACE(r.target);
    auto res = c.Do(r.method, r.target, "", "{}");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  // No request at the peer, not even for a token, shows that the key is checked before a handler
  // reaches out to Telia.
  EXPECT_TRUE(peer_.Requests().empty());
}

TEST_F(TeliaRoutesTest, EveryRouteAnswersEndToEnd) {
  {
    // The order is written through the store before the server starts, because none can be placed
    // through the API without a token. Listing it later shows that the routes read the same
    // database.
    ent::Client client = ent::NewClient(storage_->DB());
    telia::OrderStore orders = telia::NewOrderStore(client);
    telia::TWFOrderResponse stored;
    stored.SupplierOrderID = "SO-1";
    stored.Status = "Acknowledged";
    core::Context ctx = core::Context::Background();
    ASSERT_TRUE(orders.CreateOrder(ctx, stored, "Q-1", "").has_value());
  }
  start();
  EXPECT_FALSE(server_->HasBFFSession());
  EXPECT_EQ(logs_.WithMessage("Telia BFF synchronous search disabled (TWF_BFF_USER/PASS not set)").size(), 1u);
  EXPECT_EQ(logs_.WithMessage("Telia API endpoints registered at /api/v1/telia/").size(), 1u);

  const std::string ability = R"({"address":{"street":"Storgatan","number":"12","city":"Kista"},
    "business_agreement":"AG"})";
  // The past date is caught before a token is asked for, so this case gives 400 where a call to
  // the supplier would end in 401.
  const std::string order = R"({"quote_id":"Q-1","business_agreement":"AG","requested_delivery_date":"2020-01-02"})";
  // An empty code stands for an expected success. An empty message leaves the text of an error
  // unchecked, as for the 401 cases.
  struct Case {
    Route route;
    std::string body;
    int status;
    std::string code;     // of the error, when one
    std::string message;  // of the error, when given
  };
  // The peer hands out no token: every call that reaches the Telia client fails
  // as the supplier's authentication failure.
  const std::vector<Case> cases = {
      {kTeliaRoutes[0], "", 401, "AUTHENTICATION_REQUIRED", ""},
      {kTeliaRoutes[1], "", 503, "API_ERROR", "BFF search is not configured (set TWF_BFF_USER/TWF_BFF_PASS)"},
      {kTeliaRoutes[2], ability, 401, "AUTHENTICATION_REQUIRED", ""},
      {kTeliaRoutes[3], "", 404, "API_ERROR", "quote not found: REF-1"},
      {kTeliaRoutes[4], order, 400, "VALIDATION_ERROR", "delivery date 2020-01-02 is in the past"},
      {kTeliaRoutes[5], "", 401, "AUTHENTICATION_REQUIRED", ""},
      {kTeliaRoutes[6], "", 401, "AUTHENTICATION_REQUIRED", ""},
      {kTeliaRoutes[7], "", 200, "", ""},
      {kTeliaRoutes[8], "", 200, "", ""},
      {{"GET", "/api/v1/telia/af34?q=Storgatan%2012&city=Kista"},
       "",
       400,
       "API_ERROR",
       "city and street are required (use ?q=address or ?city=X&street=Y)"},
  };
  RawConnection c(server_->Port());
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.route.method) + " " + k.route.target);
    auto res = c.Do(k.route.method, k.route.target, kTeliaKeyHeader, k.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    EXPECT_EQ(res->headers["content-type"], "application/json");
    const json body = json::parse(res->body);
    if (k.code.empty()) {
      EXPECT_EQ(body["success"], true);
      continue;
    }
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["error"]["code"], k.code);
    if (!k.message.empty()) {
      EXPECT_EQ(body["error"]["message"], k.message);
    }
    // AUTHENTICATION_REQUIRED and VALIDATION_ERROR answers have to name the backend; for
    // API_ERROR, used for a missing quote, address or portal setup, the field is not looked at.
    if (k.code != "API_ERROR") {
      EXPECT_EQ(body["error"]["backend"], "telia");
    }
  }
  // A limit of 0 does not mean no rows: the stored order is still listed. It is also the only one,
  // so the refused POST and DELETE above neither added nor removed an order.
  auto listed = c.Do("GET", "/api/v1/telia/orders?limit=0", kTeliaKeyHeader);
  ASSERT_TRUE(listed);
  const json orders = json::parse(listed->body)["data"];
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]["supplier_order_id"], "SO-1");
  auto events = c.Do("GET", "/api/v1/telia/orders/SO-1/events", kTeliaKeyHeader);
  ASSERT_TRUE(events);
  // Compared byte for byte: no events must be an empty array and not null, and the body ends in a
  // newline. Neither storing the order directly nor the failed DELETE recorded an event.
  EXPECT_EQ(events->body, "{\"success\":true,\"data\":[],\"errors\":null}\n");
}

TEST_F(TeliaRoutesTest, PortalSessionOnlyWithUserAndPassword) {
  struct Case {
    const char* user;
    const char* pass;
    bool enabled;
  };
  // Either half alone counts as not configured. The case with neither is covered by
  // EveryRouteAnswersEndToEnd.
  for (const Case& k : {Case{"u", "", false}, Case{"", "p", false}, Case{"u", "p", true}}) {
    SCOPED_TRACE(std::string(k.user) + "/" + k.pass);
    config_.Backends.Telia.TWFBFFUser = k.user;
    config_.Backends.Telia.TWFBFFPass = k.pass;
    const char* kEnabled = "Telia BFF synchronous search enabled at /api/v1/telia/bff";
    const char* kDisabled = "Telia BFF synchronous search disabled (TWF_BFF_USER/PASS not set)";
    // logs_ keeps what earlier rounds wrote, so each round compares growth and not totals. In the
    // third round the disabled message already stands at 2 and must stay there, while the enabled
    // one goes from 0 to 1.
    const auto enabled_before = logs_.WithMessage(kEnabled).size();
    const auto disabled_before = logs_.WithMessage(kDisabled).size();
    // No login happens at assembly: the session logs in on its first search.
    auto s = Server::New(config_, *storage_, *cache_, ServerOptions{.port = 0});
    EXPECT_EQ(s->HasBFFSession(), k.enabled);
    EXPECT_EQ(logs_.WithMessage(kEnabled).size() - enabled_before, k.enabled ? 1u : 0u);
    EXPECT_EQ(logs_.WithMessage(kDisabled).size() - disabled_before, k.enabled ? 0u : 1u);
  }
}

}  // namespace
}  // namespace korvane::server
