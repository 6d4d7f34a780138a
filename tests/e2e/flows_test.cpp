// Whole flows through the running program: an order placed through the API and
// followed by Telia's status document through the webhook, and a start-up where one
// notification waiter cannot listen.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/db_relay.hpp"
#include "tests/e2e/e2e_support.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::e2e {
namespace {

using nlohmann::json;
using server::testing::FreePort;

const std::string kWebhookAuth = std::string("X-Webhook-Token: ") + kWebhookToken + "\r\n";
constexpr const char* kWebhookPath = "/api/v1/webhooks/telia";

class FlowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearTables(); }
  void TearDown() override { ClearTables(); }
  FakeSuppliers suppliers_;
};

TEST_F(FlowsTest, OrderPlacedThenFollowedThroughTheWebhook) {
  auto running = Start(Environment(FreePort(), suppliers_));
  ASSERT_TRUE(running);
  RawConnection c = running->Connect(10);

  auto placed = c.Do("POST", "/api/v1/telia/orders", KeyHeader(),
                     R"({"quote_id":"Q-778899","business_agreement":"AGR-TWF-3Y","customer_reference":"KUND-1"})");
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->status, 201) << placed->body;
  const json order = JSONBody(*placed)["data"];
  EXPECT_EQ(order["supplier_order_id"], "SO-9001");
  const std::string buyer_ref = order["buyer_order_id"];
  ASSERT_EQ(suppliers_.TeliaDocuments("BTA:OrderRequest").size(), 1u);

  // Telia's status document for that order ("Active", recorded as "InProgress"), as
  // the forwarder posts it.
  std::string status = WebhookTestData("order_status.xml");
  status = ReplaceAll(status, "SO-100", "SO-9001");
  status = ReplaceAll(status, "ORDER-100", buyer_ref);
  auto acked = c.Do("POST", kWebhookPath, kWebhookAuth + "Content-Type: text/xml\r\n", status);
  ASSERT_TRUE(acked);
  EXPECT_EQ(acked->status, 200) << acked->body;
  EXPECT_NE(acked->body.find("BTA:AcceptanceAcknowledgement"), std::string::npos) << acked->body;

  auto events = c.Do("GET", "/api/v1/telia/orders/SO-9001/events", KeyHeader());
  ASSERT_TRUE(events);
  ASSERT_EQ(events->status, 200) << events->body;
  const json list = JSONBody(*events)["data"];
  ASSERT_TRUE(list.is_array()) << events->body;
  ASSERT_GE(list.size(), 1u) << events->body;
  const json& last = list.back();
  EXPECT_EQ(last["status"], "InProgress") << events->body;
  EXPECT_EQ(last["message_id"], "M-STATUS-1") << events->body;

  auto orders = c.Do("GET", "/api/v1/telia/orders", KeyHeader());
  ASSERT_TRUE(orders);
  const json stored = JSONBody(*orders)["data"];
  ASSERT_EQ(stored.size(), 1u) << orders->body;
  EXPECT_EQ(stored[0]["supplier_order_id"], "SO-9001");
  EXPECT_EQ(stored[0]["status"], "InProgress");

  // The same document again is a duplicate: acknowledged, not recorded twice.
  auto again = c.Do("POST", kWebhookPath, kWebhookAuth + "Content-Type: text/xml\r\n", status);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  auto events_after = c.Do("GET", "/api/v1/telia/orders/SO-9001/events", KeyHeader());
  ASSERT_TRUE(events_after);
  EXPECT_EQ(JSONBody(*events_after)["data"].size(), list.size());
  EXPECT_TRUE(running->Stop()) << running->process->Output();
}

// The AF34 cache waiter's LISTEN is cut by the relay in front of the database: one
// warning, the Ability quote waiter still starts, and the server serves.
TEST_F(FlowsTest, AF34WaiterThatCannotStart) {
  const auto& db = testsupport::TestDatabase();
  CuttingRelay relay(db.port, "af34_cache_ready");
  testsupport::ExecSQL(TWFSeed());
  // Without the synchronous search an uncached address goes to the lookup queue.
  auto running = Start(Environment(FreePort(), suppliers_,
                                   {{"DB_PORT", std::to_string(relay.Port())}, {"TELIA_AF34_NATIVE_SEARCH", "false"}}));
  ASSERT_TRUE(running);
  EXPECT_GE(relay.Cuts(), 1);

  RawConnection c = running->Connect(10);
  auto health = c.Do("GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << health->body;
  // An address that is not cached is queued, and with no waiter the answer does not
  // wait for the queue's row.
  auto priced = c.Do("POST", "/api/v1/pricing/availability", KeyHeader(),
                     R"({"queries":[{"type":"address","value":"Storgatan 14","city":"Lund","postal_code":"22222",)"
                     R"("lat":55.7,"lon":13.19,"ref":"uncached"}]})");
  ASSERT_TRUE(priced);
  EXPECT_EQ(priced->status, 200) << priced->body;
  const json twf = JSONBody(*priced)["data"]["results"][0]["providers"][0];
  EXPECT_EQ(twf["provider"], "telia_twf") << priced->body;
  EXPECT_EQ(twf["data_source"], "zone_estimate") << priced->body;
  EXPECT_EQ(twf["bff_pending"], true) << priced->body;
  EXPECT_EQ(testsupport::QueryRows("SELECT count(*) FROM bff_lookup_queue WHERE street_number = '14'")[0][0], "1");
  EXPECT_TRUE(running->Stop()) << running->process->Output();

  int af34 = 0;
  int ability = 0;
  for (const auto& line : running->process->LogLines()) {
    const std::string message = line.value("message", "");
    if (message == "Failed to start AF34 cache waiter (NTP pricing disabled)") {
      ++af34;
      EXPECT_EQ(line["level"], "warning");
      EXPECT_FALSE(line.value("error", "").empty());
    }
    if (message == "Failed to start Ability quote waiter (async refresh disabled)") ++ability;
  }
  EXPECT_EQ(af34, 1) << running->process->Output();
  EXPECT_EQ(ability, 0);
}

}  // namespace
}  // namespace korvane::e2e
