// The order store against the real telia_orders and telia_order_events tables:
// orders placed through the API, webhook messages updating or creating them, the
// lost-event rule for a redelivered message, the event and order listings, and two
// first messages of one unknown order racing each other.

#include "internal/backend/telia/state/order_store.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/order_response.hpp"
#include "internal/backend/telia/response_json.hpp"
#include "internal/ent/errors.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"
#include "tests/telia/state/store_support.hpp"
#include "tests/telia/telia_testdata.hpp"

namespace korvane::telia {
namespace {

using namespace testing;

// Fills the fields an order can take from a reply except the actual delivery date, so a later
// message that sets that date shows up clearly.
TWFOrderResponse reply(std::string id) {
  TWFOrderResponse r;
  r.SupplierOrderID = std::move(id);
  r.BuyerOrderID = "ORDER-1";
  r.InstanceID = "INST-1";
  r.Status = "Acknowledged";
  r.StatusReason = "Received";
  r.BusinessAgreementRef = "AGR-TWF-3Y";
  r.ExpectedDeliveryDate = "2026-03-01";
  r.TotalNRC = 15000;
  r.TotalMRC = 399.5;
  return r;
}

// Sets only the id and status; a test adds just the fields it is about, and the rest stay at their
// defaults.
TWFOrderResponse message(std::string id, std::string status) {
  TWFOrderResponse m;
  m.SupplierOrderID = std::move(id);
  m.Status = std::move(status);
  return m;
}

// The JSON column of one row, read back as the record it was written from.
TWFOrderResponse storedJSON(const std::string& sql) {
  // Comparing records instead of text keeps the tests independent of how the database formats
  // JSON. If parsing fails, the failure is recorded and a default record is returned, so the
  // caller's comparison still runs.
  auto back = FromJSON<TWFOrderResponse>(QueryValue(sql));
  EXPECT_TRUE(back.has_value()) << back.error().Message();
  return back.value_or(TWFOrderResponse{});
}

bool logged(const CapturedLog& log, const std::string& text) {
  const auto lines = log.Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class OrderStoreTest : public ::testing::Test {
 protected:
  // Both tables start empty for each test, which is why many queries below can count or select
  // without a WHERE clause.
  void SetUp() override { testsupport::TruncateTables({"telia_orders", "telia_order_events"}); }

  core::Context ctx_ = TestContext();
  // Each reading moves this clock one second on, and Peek shows the next reading without using it
  // up. It is declared before the store because the store's initialiser uses it.
  StepClock clock_;
  OrderStore store_{TestEntClient(), clock_};
};

TEST_F(OrderStoreTest, CreateOrderStoresTheReply) {
  // Peeked before the call, so it equals the one reading that CreateOrder uses for both the
  // created and the updated time.
  const core::TimePoint created = clock_.Peek();
  ASSERT_TRUE(store_.CreateOrder(ctx_, reply("SO-1"), "Q-1", "Storgatan 12, Umeå").has_value());
  // The empty status must be stored as an empty string, not NULL. The query below uses concat_ws,
  // which skips NULLs, so the leading comma in the expected text is the proof; the twelve "t"
  // values are the columns left NULL.
  TWFOrderResponse bare = message("SO-2", "");
  ASSERT_TRUE(store_.CreateOrder(ctx_, bare, "", "").has_value());

  auto got = store_.GetOrder(ctx_, "SO-1");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  models::TeliaOrderInfo want;
  want.SupplierOrderID = "SO-1";
  want.BuyerOrderID = "ORDER-1";
  want.SupplierQuoteID = "Q-1";
  want.InstanceID = "INST-1";
  want.Status = "Acknowledged";
  want.StatusReason = "Received";
  want.BusinessAgreementRef = "AGR-TWF-3Y";
  want.AddressSummary = "Storgatan 12, Umeå";
  want.TotalNRC = 15000;
  want.TotalMRC = 399.5;
  want.ExpectedDeliveryDate = "2026-03-01";
  want.CreatedAt = want.UpdatedAt = created;
  EXPECT_EQ(*got, want);
  EXPECT_EQ(storedJSON("SELECT last_response::text FROM telia_orders WHERE supplier_order_id = 'SO-1'"), reply("SO-1"));

  // Nothing but the id, an empty status as given, and the reply.
  EXPECT_EQ(QueryValue("SELECT concat_ws(',', status, buyer_order_id IS NULL, supplier_quote_id IS NULL, "
                       "instance_id IS NULL, status_reason IS NULL, status_changed_at IS NULL, "
                       "business_agreement_ref IS NULL, product_name IS NULL, address_summary IS NULL, "
                       "total_nrc IS NULL, total_mrc IS NULL, expected_delivery_date IS NULL, "
                       "actual_delivery_date IS NULL, last_response::text) "
                       "FROM telia_orders WHERE supplier_order_id = 'SO-2'"),
            R"(,t,t,t,t,t,t,t,t,t,t,t,t,{"supplier_order_id": "SO-2"})");

  struct Case {
    std::string name;
    TWFOrderResponse r;
    // A reference is enough here, as the error codes it is bound to outlive the table of cases.
    const core::ErrorCode& want;
  };
  // SO-1 is already stored above, so the first case hits the unique id; the second is refused for
  // its value and gives a different error code.
  const Case cases[] = {
      {"duplicate id", reply("SO-1"), ent::kConstraint},
      {"empty id", reply(""), ent::kValidation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = store_.CreateOrder(ctx_, c.r, "", "");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(c.want)) << st.error().Message();
  }
}

TEST_F(OrderStoreTest, WebhookMessageUpdatesAnOrderPlacedThroughTheAPI) {
  ASSERT_TRUE(store_.CreateOrder(ctx_, reply("SO-1"), "Q-1", "Storgatan 12, Umeå").has_value());

  // No reason (the stored one stays), an actual delivery date, and ids, agreement
  // and charges that a status message does not change.
  TWFOrderResponse done = message("SO-1", "Complete");
  done.ActualDeliveryDate = "2026-02-27";
  done.BuyerOrderID = "OTHER";
  done.BusinessAgreementRef = "OTHER";
  done.TotalNRC = 1;
  // A webhook message takes two clock readings: the first stamps the event, the second the order.
  // If Peek gives 12:00:05, the event carries 12:00:05 and the order 12:00:06.
  const core::TimePoint event_time = clock_.Peek();
  const core::TimePoint update_time = event_time + std::chrono::seconds(1);
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, done, "OrderStatus", "MSG-1").has_value());

  auto got = store_.GetOrder(ctx_, "SO-1");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Status, "Complete");
  EXPECT_EQ(got->StatusReason, "Received");
  EXPECT_EQ(got->StatusChangedAt, update_time);
  EXPECT_EQ(got->UpdatedAt, update_time);
  // The earlier CreateOrder used the reading before event_time, so an update that overwrote the
  // created time would fail here.
  EXPECT_LT(got->CreatedAt, event_time);
  EXPECT_EQ(got->ActualDeliveryDate, "2026-02-27");
  EXPECT_EQ(got->ExpectedDeliveryDate, "2026-03-01");
  EXPECT_EQ(got->BuyerOrderID, "ORDER-1");
  EXPECT_EQ(got->SupplierQuoteID, "Q-1");
  EXPECT_EQ(got->BusinessAgreementRef, "AGR-TWF-3Y");
  EXPECT_EQ(got->AddressSummary, "Storgatan 12, Umeå");
  EXPECT_EQ(got->TotalNRC, 15000);
  // The message is kept whole, including the "OTHER" values and the charge of 1 that were not
  // copied to the order's own columns.
  EXPECT_EQ(storedJSON("SELECT last_response::text FROM telia_orders"), done);

  auto events = store_.GetEvents(ctx_, "SO-1");
  ASSERT_TRUE(events.has_value()) << events.error().Message();
  // The event records the message as it came, so its reason is empty, while the order keeps
  // "Received".
  const std::vector<models::TeliaOrderEvent> want_events = {
      {"SO-1", "OrderStatus", "Complete", "", "MSG-1", event_time}};
  EXPECT_EQ(*events, want_events);
  EXPECT_EQ(storedJSON("SELECT raw_response::text FROM telia_order_events"), done);

  // An empty status is written as it came.
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, message("SO-1", ""), "OrderStatus", "MSG-2").has_value());
  // The brackets make the empty string visible; a NULL status would turn the whole expression into
  // NULL. Unlike an empty reason, an empty status does replace the stored one.
  EXPECT_EQ(QueryValue("SELECT '[' || status || ']' FROM telia_orders"), "[]");
}

TEST_F(OrderStoreTest, FirstMessageOfAnUnknownOrderCreatesIt) {
  auto parsed = parseOrderStatus(testdata::Read("order_status.xml"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
  TWFOrderResponse first = *parsed;
  // Charges and dates are set here so that the expectations below do not depend on whether the
  // test data contains them.
  first.TotalNRC = 12000;
  first.TotalMRC = 450;
  first.ExpectedDeliveryDate = "2025-04-01";
  first.ActualDeliveryDate = "2025-04-01";
  // The first reading goes to the event even when the order is unknown, so the new row gets the
  // second one.
  const core::TimePoint created = clock_.Peek() + std::chrono::seconds(1);
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, first, "OrderStatus", "MSG-1").has_value());

  auto got = store_.GetOrder(ctx_, first.SupplierOrderID);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  models::TeliaOrderInfo want;
  want.SupplierOrderID = first.SupplierOrderID;
  want.BuyerOrderID = first.BuyerOrderID;
  want.InstanceID = first.InstanceID;
  want.Status = first.Status;
  want.StatusReason = first.StatusReason;
  // An order created by a message has a status change time from the start; one created by
  // CreateOrder has none until its first message.
  want.StatusChangedAt = created;
  want.BusinessAgreementRef = first.BusinessAgreementRef;
  want.TotalNRC = 12000;
  want.TotalMRC = 450;
  want.CreatedAt = want.UpdatedAt = created;
  EXPECT_EQ(*got, want);  // no delivery dates, quote id or address summary
  // Both delivery dates of the first message survive in the stored reply, although their columns
  // stay empty.
  EXPECT_EQ(storedJSON("SELECT last_response::text FROM telia_orders"), first);

  // The next message fills the delivery dates.
  TWFOrderResponse next = message(first.SupplierOrderID, "InProgress");
  next.ExpectedDeliveryDate = "2025-04-02";
  next.ActualDeliveryDate = "2025-04-03";
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, next, "OrderStatus", "MSG-2").has_value());
  got = store_.GetOrder(ctx_, first.SupplierOrderID);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ExpectedDeliveryDate, "2025-04-02");
  EXPECT_EQ(got->ActualDeliveryDate, "2025-04-03");
  // The second message has to update the existing row: a replaced row would carry a later created
  // time.
  EXPECT_EQ(got->CreatedAt, created);
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_orders"), "1");
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_order_events"), "2");
}

TEST_F(OrderStoreTest, RedeliveredMessageLosesItsEventButUpdatesTheOrder) {
  ASSERT_TRUE(store_.CreateOrder(ctx_, reply("SO-1"), "", "").has_value());
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, message("SO-1", "InProgress"), "OrderStatus", "MSG-1").has_value());

  CapturedLog log;
  TWFOrderResponse again = message("SO-1", "Complete");
  // The same message id comes with another status, so the event insert fails while the order
  // update goes through. The event failure is only logged, and the caller still sees success.
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, again, "OrderStatus", "MSG-1").has_value());
  EXPECT_TRUE(logged(log, R"("message":"Failed to save webhook event")"));
  EXPECT_TRUE(logged(log, R"("error":"ent: constraint failed)"));

  EXPECT_EQ(QueryValue("SELECT status FROM telia_orders"), "Complete");
  // The aggregate joins the statuses of all events, so a second stored event would show up as an
  // extra status after a comma.
  EXPECT_EQ(QueryValue("SELECT string_agg(status, ',') FROM telia_order_events"), "InProgress");
}

TEST_F(OrderStoreTest, MessageWithoutOrderIdStoresNothing) {
  CapturedLog log;
  // The event and the order are both refused for the empty id. A failed event alone would not fail
  // the call, so the returned error comes from the order.
  auto st = store_.UpdateFromWebhook(ctx_, message("", "Complete"), "OrderStatus", "MSG-1");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(ent::kValidation)) << st.error().Message();
  EXPECT_TRUE(logged(log, "Failed to save webhook event"));
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_orders"), "0");
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_order_events"), "0");
}

TEST_F(OrderStoreTest, EventsOldestFirstAndOrdersNewestFirst) {
  // Each create takes a later clock reading, so the three orders have distinct created times and
  // the newest-first order is well defined.
  ASSERT_TRUE(store_.CreateOrder(ctx_, reply("SO-1"), "", "").has_value());
  ASSERT_TRUE(store_.CreateOrder(ctx_, reply("SO-2"), "", "").has_value());
  ASSERT_TRUE(store_.CreateOrder(ctx_, reply("SO-3"), "", "").has_value());
  TWFOrderResponse failed = message("SO-2", "Failed");
  failed.StatusReason = "No fibre";
  // The messages of two orders are interleaved, so the listing for SO-2 must leave out the one for
  // SO-1. An empty message id is accepted and reads back as empty.
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, message("SO-2", "InProgress"), "OrderStatus", "").has_value());
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, message("SO-1", "InProgress"), "OrderStatus", "MSG-A").has_value());
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, failed, "ExecutionStatus", "MSG-B").has_value());

  auto events = store_.GetEvents(ctx_, "SO-2");
  ASSERT_TRUE(events.has_value()) << events.error().Message();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].Status, "InProgress");
  EXPECT_EQ((*events)[0].MessageID, "");
  EXPECT_EQ((*events)[1].EventType, "ExecutionStatus");
  EXPECT_EQ((*events)[1].StatusReason, "No fibre");
  EXPECT_EQ((*events)[1].MessageID, "MSG-B");
  EXPECT_LT((*events)[0].ReceivedAt, (*events)[1].ReceivedAt);

  // An unknown order gives an empty list here and not an error, whereas GetOrder below reports it
  // as not found.
  auto none = store_.GetEvents(ctx_, "SO-NONE");
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_TRUE(none->empty());

  struct Case {
    std::int64_t limit;
    std::vector<std::string> want;
  };
  // The limits cut the list, exceed it and leave one row. SO-2 and SO-1 were updated after SO-3
  // was created, yet SO-3 stays first: the order goes by creation, not by last update.
  const Case cases[] = {{2, {"SO-3", "SO-2"}}, {200, {"SO-3", "SO-2", "SO-1"}}, {1, {"SO-3"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto orders = store_.ListOrders(ctx_, c.limit);
    ASSERT_TRUE(orders.has_value()) << orders.error().Message();
    std::vector<std::string> ids;
    for (const auto& order : *orders) {
      ids.push_back(order.SupplierOrderID);
    }
    EXPECT_EQ(ids, c.want);
  }

  auto missing = store_.GetOrder(ctx_, "SO-NONE");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(ent::IsNotFound(missing.error())) << missing.error().Message();
}

// Two first messages of one order the system does not know, at the same time:
// both find nothing to update and both create. A transaction of the test holds an
// uncommitted row with the same id, so both creates wait on the unique index
// after their updates found nothing; when it rolls back, one create wins and the
// other fails on the unique id. The sender then delivers the failed message again,
// and that delivery updates the row the winner created.
TEST_F(OrderStoreTest, TwoFirstMessagesAtOnceOneFailsAndTheResendUpdates) {
  OrderStore store(TestEntClient());  // real time: both messages run at once
  pqxx::connection blocker_conn(ConnectionString());
  pqxx::work blocker(blocker_conn);
  // Being uncommitted, this row is invisible to the two updates, but an insert with the same
  // unique id must wait until this transaction ends.
  blocker.exec(
      "INSERT INTO telia_orders (supplier_order_id, status, created_at, updated_at) "
      "VALUES ('SO-RACE', 'Blocker', now(), now())");

  const TWFOrderResponse messages[] = {message("SO-RACE", "InProgress"), message("SO-RACE", "Complete")};
  const std::string ids[] = {"MSG-1", "MSG-2"};
  // An empty optional means that a sender never finished, which differs from finishing with an
  // error. Each thread writes only its own slot, so no lock is needed.
  std::optional<core::Status> results[2];
  std::vector<std::jthread> senders;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop changes it while the threads run; everything
    // else is shared by reference.
    senders.emplace_back([&, i] {
      auto ctx = TestContext();
      results[i] = store.UpdateFromWebhook(ctx, messages[i], "OrderStatus", ids[i]);
    });
  }
  // The outcome is kept and asserted only after the rollback. An ASSERT here would return and join
  // the senders while the blocking row still held them, and the test would hang.
  const bool both_waiting = Eventually([] {
    return QueryValue(
               "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
               "AND wait_event_type = 'Lock' AND query LIKE 'INSERT INTO%telia_orders%'") == "2";
  });
  // Rolling back removes the row and frees the id for one sender; a commit would make both inserts
  // fail.
  blocker.abort();
  // Clearing the vector destroys the jthreads, which joins them, so both results are complete
  // before they are read.
  senders.clear();
  ASSERT_TRUE(both_waiting);

  ASSERT_TRUE(results[0].has_value() && results[1].has_value());
  // Either sender may win. If the first succeeded, failed is 1 and the winner's index is 1 - 1 =
  // 0; otherwise failed is 0 and the winner's index is 1. Should both succeed or both fail, one of
  // the next two assertions stops the test.
  const int failed = results[0]->has_value() ? 1 : 0;
  ASSERT_TRUE(results[1 - failed]->has_value()) << results[1 - failed]->error().Message();
  ASSERT_FALSE(results[failed]->has_value()) << "one of the two first messages must fail";
  EXPECT_TRUE(results[failed]->error().Is(ent::kConstraint)) << results[failed]->error().Message();
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_orders"), "1");
  EXPECT_EQ(QueryValue("SELECT status FROM telia_orders"), messages[1 - failed].Status);
  // Two events beside a single order: the event is not rolled back when creating the order fails.
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_order_events"), "2");

  // The failed delivery stored its event before failing, so the resend's event
  // is the lost one.
  CapturedLog log;
  auto ctx = TestContext();
  // Sent with the same message id as before, so its event collides with the stored one, while the
  // order update now finds a row.
  auto resent = store.UpdateFromWebhook(ctx, messages[failed], "OrderStatus", ids[failed]);
  ASSERT_TRUE(resent.has_value()) << resent.error().Message();
  EXPECT_TRUE(logged(log, "Failed to save webhook event"));
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_orders"), "1");
  // The row now carries the status of the sender that lost the race, which shows that the resend
  // changed the winner's row.
  EXPECT_EQ(QueryValue("SELECT status FROM telia_orders"), messages[failed].Status);
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_order_events"), "2");
}

}  // namespace
}  // namespace korvane::telia
