// The asynchronous Ability refresh end to end on the test database: the real quote
// store and quote waiter, a Telia client scripted call by call, and a loopback
// receiver for the callbacks (the handler runs in development mode, so loopback
// is an allowed destination).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/backend/telia/state/ability_quote_store.hpp"
#include "internal/backend/telia/state/ability_quote_waiter.hpp"
#include "internal/ent/client.hpp"
#include "internal/ent/pool_client.hpp"
#include "internal/server/handlers/availability/availability_handler.hpp"
#include "internal/storage/storage.hpp"
#include "tests/handlers/availability/availability_fakes.hpp"
#include "tests/handlers/availability/callback_receiver.hpp"
#include "tests/handlers/availability/scripted_telia.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CallbackReceiver;
using testing::ScriptedTelia;
using testsupport::Eventually;
using testsupport::ExecSQL;

// With a reference, such an answer leaves the refresh waiting for a stored reply. With an empty
// one there is nothing to wait for, which suits tests that look only at the queueing.
telia::TWFAbilityResponse pending(std::string reference) {
  telia::TWFAbilityResponse r;
  r.Reference = std::move(reference);
  r.IsPending = true;
  return r;
}

// A final answer. Two variations matter below: an empty quote id makes it count as no data, and
// zero totals make it unpriced.
telia::TWFAbilityResponse priced(std::string reference, std::string quote_id, double nrc, double mrc) {
  telia::TWFAbilityResponse r;
  r.Reference = std::move(reference);
  r.SupplierQuoteID = std::move(quote_id);
  // Built from the member because quote_id has already been moved from. "SQ-1" gives "INST-SQ-1",
  // the instance id the callbacks are checked for.
  r.InstanceID = "INST-" + r.SupplierQuoteID;
  r.IsAvailable = true;
  r.TotalNRC = nrc;
  r.TotalMRC = mrc;
  r.DeliveryDays = 30;
  return r;
}

// The TWF result as the engine would have answered it.
ProviderResult twfResult() {
  ProviderResult r;
  r.Provider = std::string(kProviderTWF);
  // Starts as confirmed so that a change to the cached or the stale confidence is visible, and so
  // is the absence of a change.
  r.Confidence = std::string(kConfidenceNTPConfirmed);
  r.Zone = AvailZoneInfo{"Kista 4", "fixed_price", "P4", "2", "HOME", std::nullopt};
  r.Transport = TransportInfo{"mapped", {"HOME", "POP"}, 100, std::nullopt};
  r.NTP = telia::NTPInfo{"green", "CP-1", "A", 1, "", ""};
  return r;
}

AvailabilityQuery addressQuery(std::string ref = "q-1") {
  AvailabilityQuery q;
  q.Type = std::string(kQueryAddress);
  // Street, number and entrance in one text; the refresh splits it into the separate fields of the
  // request. Street, number and city agree with the row that storeCompleteQuote inserts, and the
  // reuse tests build on that match.
  q.Value = "Storgatan 12 B";
  q.City = "Kista";
  q.PostalCode = "16440";
  q.Lat = 59.4;
  q.Lon = 17.95;
  q.Ref = std::move(ref);
  return q;
}

// HOME has no presence; its cheapest path reaches POP.
std::shared_ptr<const graph::Graph> homeGraph() {
  auto g = std::make_shared<graph::Graph>();
  g->AddNode(graph::Node{.StationID = "HOME", .HasPresence = false, .Lat = 59.4, .Lon = 17.9});
  g->AddNode(graph::Node{.StationID = "POP", .HasPresence = true, .Lat = 59.41, .Lon = 17.91});
  g->AddNode(graph::Node{.StationID = "HOME2", .HasPresence = true, .Lat = 59.42, .Lon = 17.92});
  graph::Edge e;
  e.Km = 1;
  e.MRC = 100;
  // The single link in this graph. HOME2 has none, so from HOME the only presence station within
  // reach is POP, while HOME2 is its own nearest one.
  g->AddEdge("HOME", "POP", e);
  return g;
}

// Storage, client, quote store and waiter are created once for the suite; handler, receiver and
// scripted client are new for each test. The quote table is the state that would leak between
// tests, hence the truncation in the constructor.
class RefreshTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    storage_ = new storage::Storage(*storage::Storage::New(testsupport::TestDatabaseSettings()));
    entClient_ = new ent::Client(ent::NewClient(storage_->DB()));
    quoteStore_ = new telia::AbilityQuoteStore(*entClient_);
    // The waiter is given a connection string of its own rather than the pooled client that the
    // store uses.
    waiter_ = new telia::AbilityQuoteWaiter(testsupport::TestDatabase().ConnectionString(),
                                            telia::ReconnectIntervals{100ms, 500ms});
    ASSERT_TRUE(waiter_->Start(core::Context::Background().WithTimeout(30s)).has_value());
  }
  static void TearDownTestSuite() {
    // Taken down in reverse order of creation: the waiter is stopped before it is deleted, and the
    // store and the client go before the storage they were built on.
    waiter_->Stop();
    delete waiter_;
    delete quoteStore_;
    delete entClient_;
    (void)storage_->Close();
    delete storage_;
  }

  // The graph is fetched through a lambda that reads graph_ when called, so a test can still
  // assign homeGraph() in its body, after the handler exists.
  RefreshTest() : h_(queries_, [this] { return graph_; }) {
    // Most tests use the same address. A complete quote left by an earlier one could be reused,
    // and the refresh under test would then never be queued.
    testsupport::TruncateTables({"telia_ability_quotes"});
    // The fixture owns both adapters and the handler gets bare pointers to them, so they have to
    // outlive it.
    storeSeam_ = BindAbilityQuoteStore(*quoteStore_);
    waiterSeam_ = BindAbilityQuoteWaiter(*waiter_);
    h_.SetTeliaClient(&telia_);
    h_.SetTeliaIdentity(TeliaIdentity{"BUYER-1", "Korvane AB", "C-1"}, "AGR-3Y");
    h_.SetAbilityQuoteStore(storeSeam_.get());
    h_.SetAbilityQuoteWaiter(waiterSeam_.get());
    h_.SetDevelopmentMode(true);
    h_.SetOutboundWebhookSecret("hook-secret");
    h_.SetRefreshTimeouts(1h, 50ms);  // a wait that is not ended early would hang the test
  }

  // Offers the result to the refresh; the result as the answer would show it.
  ProviderResult queue(const AvailabilityQuery& q, std::int64_t max_age_hours = 168) {
    ProviderResult r = twfResult();
    core::Context ctx = core::Context::Background();
    h_.maybeQueueTWFRefresh(ctx, r, receiver_.URL(), max_age_hours, q);
    return r;
  }

  // The one callback, once it arrived.
  json callback() {
    EXPECT_TRUE(Eventually([&] { return !receiver_.Posts().empty(); }));
    const auto posts = receiver_.Posts();
    if (posts.empty()) {
      return json();
    }
    return json::parse(posts.front().body);
  }

  // Written with plain SQL so that the test can choose updated_at, the time from which a quote's
  // age is counted. The reference also forms the supplier quote id: R-OLD gives SQ-R-OLD.
  void storeCompleteQuote(const std::string& reference, const std::string& updated_at) {
    ExecSQL(fmt::format(
        "INSERT INTO telia_ability_quotes (reference, status, street, number, city, business_agreement, "
        "supplier_quote_id, is_available, total_nrc, delivery_days, requested_at, created_at, updated_at) VALUES "
        "('{0}', 'complete', 'Storgatan', '12', 'Kista', 'AGR', 'SQ-{0}', true, 1000, 21, '{1}', '{1}', '{1}')",
        reference, updated_at));
  }

  static storage::Storage* storage_;
  static ent::Client* entClient_;
  static telia::AbilityQuoteStore* quoteStore_;
  static telia::AbilityQuoteWaiter* waiter_;

  testing::FakeQueries queries_;
  // Null until a test assigns one. Without a graph no presence station can be looked up, and the
  // local quote serves as the sellable one too.
  std::shared_ptr<const graph::Graph> graph_;
  ScriptedTelia telia_;
  std::unique_ptr<QuoteLedger> storeSeam_;
  std::unique_ptr<QuoteAnswerWatch> waiterSeam_;
  CallbackReceiver receiver_;
  AvailabilityHandler h_;  // last: its refreshes end before what they use
};

storage::Storage* RefreshTest::storage_ = nullptr;
ent::Client* RefreshTest::entClient_ = nullptr;
telia::AbilityQuoteStore* RefreshTest::quoteStore_ = nullptr;
telia::AbilityQuoteWaiter* RefreshTest::waiter_ = nullptr;

TEST(RefreshSettingsTest, ZeroOrLessMeansTheDefaults) {
  testing::FakeQueries queries;
  AvailabilityHandler h(queries, [] { return nullptr; });
  struct Case {
    std::chrono::nanoseconds timeout, retry, want_timeout, want_retry;
  };
  // One handler takes the three pairs in turn, so the last pair also shows that explicit values
  // replace the defaults set before it.
  for (const Case& c : {Case{0s, 0s, 60s, 30s}, Case{-1s, -5s, 60s, 30s}, Case{5s, 7s, 5s, 7s}}) {
    h.SetRefreshTimeouts(c.timeout, c.retry);
    EXPECT_EQ(h.RefreshTimeout(), c.want_timeout);
    EXPECT_EQ(h.CallbackRetryDelay(), c.want_retry);
  }
}

TEST_F(RefreshTest, AStoredQuoteIsReusedOnlyWhileStrictlyYoungerThanTheMaximumAge) {
  // The handler's clock stands 10 hours after the quote's last update.
  const auto updated = core::TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 3 / 4).time_since_epoch() +
                                       std::chrono::hours(5));
  h_.SetClockForTest([updated] { return updated + std::chrono::hours(10); });
  storeCompleteQuote("R-OLD", "2026-03-04T05:00:00Z");
  // A failed call brings no quote to store, so R-OLD stays the quote that the later cases are
  // judged against.
  telia_.Then([](core::Context&, const telia::TWFAbilityRequest&) -> core::Result<telia::TWFAbilityResponse> {
    return core::Fail(core::Error("telia down"));
  });

  struct Case {
    std::int64_t max_age;
    bool reused;
  };
  // The quote is 10 hours old. 10 < 24 allows reuse and 10 < 8 does not; 10 < 10 is false as well,
  // so the limit itself is too old. A maximum of 0 admits no quote, which other tests use to force
  // a refresh.
  for (const Case c : {Case{24, true}, Case{8, false}, Case{10, false}, Case{0, false}}) {
    SCOPED_TRACE(c.max_age);
    const ProviderResult r = queue(addressQuery(), c.max_age);
    ASSERT_TRUE(r.Live.has_value());
    if (c.reused) {
      EXPECT_EQ(r.Confidence, kConfidenceAPIConfirmedCached);
      EXPECT_EQ(r.TeliaReference, "R-OLD");
      EXPECT_EQ(r.DeliveryDays, 21);
      EXPECT_EQ(r.Live->Status, kLiveConfirmed);
      // For a reused quote this is the time of its last update, not the time of the query.
      EXPECT_EQ(r.Live->QueuedAt, updated);
    } else {
      EXPECT_EQ(r.Live->Status, kLiveQueued);
      EXPECT_EQ(r.Confidence, kConfidenceNTPStaleRefreshing);  // its NTP status is green
      EXPECT_EQ(r.TeliaReference, "");
    }
  }
  // Three refreshes were queued, each with its own callback; the reuse posted none.
  EXPECT_TRUE(Eventually([&] { return receiver_.Posts().size() == 3; }));
  // Stopping first makes the count final: no refresh is left that could post a fourth callback
  // after the check.
  h_.StopRefreshes();
  EXPECT_EQ(receiver_.Posts().size(), 3u);
  EXPECT_EQ(telia_.BSides().size(), 3u);
}

TEST_F(RefreshTest, APointQueryAndAnAbsentTeliaClientNeverReuse) {
  storeCompleteQuote("R-NEW", "2026-03-04T05:00:00Z");
  // Puts the stored quote at one hour old, far below the 168 allowed, so its age cannot be the
  // reason the point query is queued.
  h_.SetClockForTest(
      [] { return core::TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 3 / 4).time_since_epoch()) + 6h; });
  telia_.ThenAnswer(pending(""));
  AvailabilityQuery point = addressQuery();
  point.Type = std::string(kQueryPoint);
  const ProviderResult r = queue(point);
  ASSERT_TRUE(r.Live.has_value());
  EXPECT_EQ(r.Live->Status, kLiveQueued);

  // This handler has no Telia client. The result must come back equal in every member: no live
  // part and the same confidence.
  AvailabilityHandler without(queries_, [] { return nullptr; });
  ProviderResult untouched = twfResult();
  core::Context ctx = core::Context::Background();
  without.maybeQueueTWFRefresh(ctx, untouched, receiver_.URL(), 168, addressQuery());
  EXPECT_EQ(untouched, twfResult());
}

// All four are queued, but the confidence drops to stale only for red and exhausted. With "none"
// or an empty status there is no capacity reading that could go stale, so ntp_confirmed stays.
TEST_F(RefreshTest, OnlyAKnownCapacityStatusBecomesStaleWhileRefreshing) {
  telia_.ThenAnswer(pending(""));
  struct Case {
    std::string ntp;
    std::string confidence;
  };
  for (const Case& c : {Case{"none", "ntp_confirmed"}, Case{"", "ntp_confirmed"}, Case{"red", "ntp_stale_refreshing"},
                        Case{"exhausted", "ntp_stale_refreshing"}}) {
    SCOPED_TRACE(c.ntp);
    ProviderResult r = twfResult();
    r.NTP->Status = c.ntp;
    core::Context ctx = core::Context::Background();
    h_.maybeQueueTWFRefresh(ctx, r, receiver_.URL(), 0, addressQuery());
    EXPECT_EQ(r.Confidence, c.confidence);
    ASSERT_TRUE(r.Live.has_value());
    EXPECT_EQ(r.Live->Status, kLiveQueued);
  }
}

TEST_F(RefreshTest, AFinalAnswerIsStoredCompleteConfirmedSignedAndReusedLater) {
  telia_.ThenAnswer(priced("R-FINAL", "SQ-1", 1500, 250));
  const ProviderResult r = queue(addressQuery());
  ASSERT_TRUE(r.Live.has_value());
  EXPECT_EQ(r.Live->Status, kLiveQueued);

  const json body = callback();
  EXPECT_EQ(body["confidence"], "api_confirmed");
  EXPECT_EQ(body["fiber_available"], true);
  EXPECT_EQ(body["telia_reference"], "R-FINAL");
  EXPECT_EQ(body["total_nrc"], 1500);
  EXPECT_EQ(body["total_mrc"], 250);
  EXPECT_EQ(body["delivery_days"], 30);
  EXPECT_EQ(body["zone"]["access_point_station"], "HOME");
  EXPECT_EQ(body["ntp"]["status"], "green");
  // Without a graph there is no nearer presence station: the sellable quote is
  // the local one.
  EXPECT_EQ(body["local_quote"], json::parse(R"({"bside_node":"HOME","total_nrc":1500,"total_mrc":250,)"
                                             R"("delivery_days":30,"instance_id":"INST-SQ-1"})"));
  EXPECT_EQ(body["sellable_quote"]["is_same_as_local"], true);
  const auto posts = receiver_.Posts();
  // The signature covers the body exactly as received. Parsing and writing it out again could
  // change the bytes and with them the signature.
  EXPECT_EQ(posts[0].Header("X-Webhook-Signature"), signWebhookBody(posts[0].body, "hook-secret"));

  // The request as sent: fixed product, offer and package, the split address.
  const auto sent = telia_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ProductName, "Telia Wholesale Fiber");
  EXPECT_EQ(sent[0].SelectedOffer, "Multi User");
  EXPECT_EQ(sent[0].ServicePackage, "SERVICEPAKET_2");
  EXPECT_EQ(sent[0].BusinessAgreementRef, "AGR-3Y");
  EXPECT_EQ(sent[0].CustomerRef, "q-1");
  EXPECT_EQ(sent[0].ASideAddress.Street, "Storgatan");
  EXPECT_EQ(sent[0].ASideAddress.Number, "12");
  EXPECT_EQ(sent[0].ASideAddress.Entrance, "B");
  EXPECT_EQ(sent[0].ASideAddress.PostalCode, "16440");

  // Stored complete, so the next request reuses it instead of asking again.
  core::Context ctx = core::Context::Background();
  // Read without polling: the quote has to be stored before the callback is posted, and this line
  // fails if that order is reversed.
  auto stored = quoteStore_->GetByReference(ctx, "R-FINAL");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Status, telia::kQuoteStatusComplete);
  // The new query has another ref and still finds the quote, so reuse does not depend on who asked
  // first.
  const ProviderResult again = queue(addressQuery("q-2"));
  EXPECT_EQ(again.Confidence, kConfidenceAPIConfirmedCached);
  EXPECT_EQ(again.TeliaReference, "R-FINAL");
  EXPECT_EQ(telia_.Requests().size(), 1u);
}

TEST_F(RefreshTest, APendingAnswerIsWokenByTheStoredReply) {
  telia_.ThenAnswer(pending("R-WAIT"));
  queue(addressQuery());
  // The webhook's part: once the pending quote is stored, the answer arrives.
  core::Context ctx = core::Context::Background();
  ASSERT_TRUE(Eventually([&] { return quoteStore_->GetByReference(ctx, "R-WAIT").has_value(); }));
  // Completes the row, after which the waiter wakes the refresh. With a wait of one hour, a lost
  // wake-up shows as a callback that does not come within the poll.
  ASSERT_TRUE(quoteStore_->UpdateFromWebhook(ctx, "R-WAIT", priced("R-WAIT", "SQ-W", 800, 90)).has_value());

  const json body = callback();
  EXPECT_EQ(body["confidence"], "api_confirmed");
  EXPECT_EQ(body["telia_reference"], "R-WAIT");
  EXPECT_EQ(body["total_nrc"], 800);
}

TEST_F(RefreshTest, AnAnswerStoredBeforeTheWaitBeganIsNotMissed) {
  // The reply is stored (and announced) while Telia's pending answer is still on
  // its way, before the refresh could register its wait.
  telia_.Then([](core::Context&, const telia::TWFAbilityRequest&) -> core::Result<telia::TWFAbilityResponse> {
    ExecSQL(
        "INSERT INTO telia_ability_quotes (reference, status, street, number, city, business_agreement, "
        "supplier_quote_id, is_available, total_nrc, requested_at, created_at, updated_at) VALUES "
        "('R-EARLY', 'complete', 'Storgatan', '12', 'Kista', 'AGR', 'SQ-E', true, 700, now(), now(), now())");
    return pending("R-EARLY");
  });
  queue(addressQuery());
  const json body = callback();
  EXPECT_EQ(body["confidence"], "api_confirmed");
  EXPECT_EQ(body["telia_reference"], "R-EARLY");
  EXPECT_EQ(body["total_nrc"], 700);
}

// A refresh of a query without a street or a city (a point, an address known only
// by its postal code, an empty value) is followed like any other: its quote is
// recorded with what the query has, a final answer is confirmed, and a pending one
// is completed through its reference.
TEST_F(RefreshTest, QueriesWithoutStreetOrCityAreFollowedToTheirAnswer) {
  AvailabilityQuery point;
  point.Type = std::string(kQueryPoint);
  point.Lat = 59.4;
  point.Lon = 17.95;
  point.Ref = "q-point";
  AvailabilityQuery postal_only = addressQuery("q-postal");
  postal_only.City = "";
  AvailabilityQuery empty_value = addressQuery("q-empty");
  empty_value.Value = "";
  struct Case {
    std::string name;
    AvailabilityQuery q;
    std::string street, city;
  };
  const Case cases[] = {
      {"point", point, "", ""},
      {"address with only a postal code", postal_only, "Storgatan", ""},
      {"empty address value", empty_value, "", "Kista"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The final answer comes first, so a complete quote for the same query is already stored when
    // the pending round starts.
    for (const bool final_answer : {true, false}) {
      SCOPED_TRACE(c.name + (final_answer ? ", final answer" : ", pending answer"));
      // Six rounds give R-NS-1 to R-NS-6. Each lookup by reference then finds the row of its own
      // round, as the table is not emptied in between.
      const std::string reference = "R-NS-" + std::to_string(++n);
      // Receiver, client and handler are new in each round, so the first post belongs to this
      // round. The handler is declared last and is destroyed before the two it uses.
      CallbackReceiver receiver;
      ScriptedTelia telia;
      telia.ThenAnswer(final_answer ? priced(reference, "SQ-" + reference, 1200, 150) : pending(reference));
      AvailabilityHandler h(queries_, [] { return nullptr; });
      h.SetTeliaClient(&telia);
      h.SetTeliaIdentity(TeliaIdentity{"BUYER-1", "Korvane AB", "C-1"}, "AGR-3Y");
      h.SetAbilityQuoteStore(storeSeam_.get());
      h.SetAbilityQuoteWaiter(waiterSeam_.get());
      h.SetDevelopmentMode(true);
      h.SetRefreshTimeouts(1h, 50ms);
      ProviderResult r = twfResult();
      core::Context ctx = core::Context::Background();
      // An age of 168 hours would permit reuse. The pending round must be queued all the same,
      // since a quote lacking street or city is not taken up again even for the identical query.
      h.maybeQueueTWFRefresh(ctx, r, receiver.URL(), 168, c.q);
      ASSERT_TRUE(r.Live.has_value());
      EXPECT_EQ(r.Live->Status, kLiveQueued);

      if (!final_answer) {
        // The webhook's part: it finds the pending quote by its reference.
        ASSERT_TRUE(Eventually([&] { return quoteStore_->GetByReference(ctx, reference).has_value(); }));
        auto stored = quoteStore_->GetByReference(ctx, reference);
        EXPECT_EQ(stored->Status, telia::kQuoteStatusPending);
        ASSERT_TRUE(quoteStore_->UpdateFromWebhook(ctx, reference, priced(reference, "SQ-" + reference, 1200, 150))
                        .has_value());
      }
      ASSERT_TRUE(Eventually([&] { return !receiver.Posts().empty(); }));
      const json body = json::parse(receiver.Posts().front().body);
      EXPECT_EQ(body["ref"], c.q.Ref);
      EXPECT_EQ(body["confidence"], "api_confirmed") << body.dump();
      EXPECT_EQ(body["telia_reference"], reference);
      EXPECT_EQ(body["total_nrc"], 1200);
      EXPECT_EQ(body["local_quote"]["bside_node"], "HOME");

      auto stored = quoteStore_->GetByReference(ctx, reference);
      ASSERT_TRUE(stored.has_value()) << stored.error().Message();
      EXPECT_EQ(stored->Status, telia::kQuoteStatusComplete);
      // What the query lacks is stored as empty text, and the row is still found and completed
      // through its reference.
      EXPECT_EQ(stored->Street, c.street);
      EXPECT_EQ(stored->City, c.city);
      EXPECT_EQ(stored->BSideNode, "HOME");
      EXPECT_EQ(stored->BuyerReference, c.q.Ref);
      h.StopRefreshes();
    }
  }

  // The quote stored without a city is never reused for another address that has
  // none: this refresh asks Telia again.
  telia_.ThenAnswer(pending(""));
  AvailabilityQuery elsewhere = postal_only;
  // Same street and number, no city, another postal code. Matching on the empty city would hand
  // this address the price of a different place.
  elsewhere.PostalCode = "90325";
  const ProviderResult again = queue(elsewhere);
  ASSERT_TRUE(again.Live.has_value());
  EXPECT_EQ(again.Live->Status, kLiveQueued);
  // The rounds above used their own clients, so the one request counted here is the one just
  // queued.
  EXPECT_TRUE(Eventually([&] { return telia_.Requests().size() == 1; }));
}

TEST_F(RefreshTest, AFinalAnswerTheStoreCannotKeepIsAnsweredFromTheAnswerInHand) {
  testsupport::LogCapture logs;
  // Without a business agreement the store refuses the quote.
  h_.SetTeliaIdentity(TeliaIdentity{"BUYER-1", "Korvane AB", "C-1"}, "");
  telia_.ThenAnswer(priced("R-UNSTORED", "SQ-U", 1500, 250));
  queue(addressQuery());
  const json body = callback();
  EXPECT_EQ(body["confidence"], "api_confirmed") << body.dump();
  EXPECT_EQ(body["fiber_available"], true);
  EXPECT_EQ(body["telia_reference"], "R-UNSTORED");
  EXPECT_EQ(body["total_nrc"], 1500);
  EXPECT_EQ(body["total_mrc"], 250);
  EXPECT_EQ(body["delivery_days"], 30);
  EXPECT_EQ(body["local_quote"], json::parse(R"({"bside_node":"HOME","total_nrc":1500,"total_mrc":250,)"
                                             R"("delivery_days":30,"instance_id":"INST-SQ-U"})"));
  // The failure to store stays internal: it is logged, and the receiver gets the full quote
  // without a note.
  EXPECT_FALSE(body.contains("data_quality_notes")) << body.dump();
  // Matches the log message word for word, so rewording it in the handler means changing this line
  // too.
  EXPECT_EQ(logs.With("processAsyncRefresh: final answer not stored; answering from the answer in hand").size(), 1u);
  core::Context ctx = core::Context::Background();
  EXPECT_FALSE(quoteStore_->GetByReference(ctx, "R-UNSTORED").has_value());
}

// The configured wait is one hour, so a callback within the poll proves that the refresh gave up
// immediately. Without a waiter nobody could wake it, and without a reference no reply could be
// matched to it.
TEST_F(RefreshTest, APendingAnswerThatCannotBeAwaitedTimesOutAtOnce) {
  struct Case {
    std::string name;
    std::string reference;
    bool waiter;
  };
  for (const Case& c : {Case{"no waiter", "R-NOWAIT", false}, Case{"empty reference", "", true}}) {
    SCOPED_TRACE(c.name);
    CallbackReceiver receiver;
    ScriptedTelia telia;
    telia.ThenAnswer(pending(c.reference));
    AvailabilityHandler h(queries_, [] { return nullptr; });
    h.SetTeliaClient(&telia);
    h.SetAbilityQuoteStore(storeSeam_.get());
    h.SetAbilityQuoteWaiter(c.waiter ? waiterSeam_.get() : nullptr);
    h.SetDevelopmentMode(true);
    h.SetRefreshTimeouts(1h, 50ms);
    ProviderResult r = twfResult();
    core::Context ctx = core::Context::Background();
    h.maybeQueueTWFRefresh(ctx, r, receiver.URL(), 0, addressQuery());

    ASSERT_TRUE(Eventually([&] { return !receiver.Posts().empty(); }));
    const json body = json::parse(receiver.Posts().front().body);
    EXPECT_EQ(body["confidence"], "api_timeout");
    // Null and not false: a time-out says nothing about whether fiber is available.
    EXPECT_EQ(body["fiber_available"], nullptr);
    EXPECT_EQ(body["data_quality_notes"], json::array({"Telia webhook timed out"}));
    // A reference that Telia did give is passed on, though no answer followed; an empty one is
    // left out.
    if (c.reference.empty()) {
      EXPECT_FALSE(body.contains("telia_reference"));
    } else {
      EXPECT_EQ(body["telia_reference"], c.reference);
    }
    EXPECT_FALSE(body.contains("local_quote"));
    h.StopRefreshes();
  }
}

// The two layers each add their text: "Telia Ability call failed: ", then "telia call failed: ",
// then the error itself. What was known before the call, such as the transport path, is still
// sent.
TEST_F(RefreshTest, ATransportErrorIsReportedWithBothPrefixes) {
  telia_.Then([](core::Context&, const telia::TWFAbilityRequest&) -> core::Result<telia::TWFAbilityResponse> {
    return core::Fail(core::Error("connection refused"));
  });
  queue(addressQuery());
  const json body = callback();
  EXPECT_EQ(body["confidence"], "api_failed");
  EXPECT_EQ(body["data_quality_notes"],
            json::array({"Telia Ability call failed: telia call failed: connection refused"}));
  EXPECT_EQ(body["transport"]["path"], json::array({"HOME", "POP"}));
}

TEST_F(RefreshTest, AQuoteWithoutSupplierQuoteIDHasNoData) {
  // priced() sets IsAvailable to true, so that flag alone does not turn an answer without a quote
  // id and with zero totals into a confirmation.
  telia::TWFAbilityResponse r = priced("R-ND", "", 0, 0);
  telia_.ThenAnswer(r);
  queue(addressQuery());
  const json body = callback();
  EXPECT_EQ(body["confidence"], "api_no_data");
  EXPECT_EQ(body["telia_reference"], "R-ND");
  EXPECT_EQ(body["data_quality_notes"], json::array({"Telia accepted the request but returned no fiber availability"}));
  EXPECT_FALSE(body.contains("local_quote"));
}

TEST_F(RefreshTest, AnUnpricedAnswerNamingAnotherNodeIsAskedAgainThere) {
  telia::TWFAbilityResponse first = priced("R-H1", "SQ-H1", 0, 0);
  first.BSideDetails = telia::AbilitySideDetails{};
  // The node marked "Y" is listed second on purpose: picking simply the first accepted node would
  // ask at OTHER.
  first.BSideDetails->AcceptedNodes = {telia::TWFAcceptedNode{.Node = "OTHER", .Belonging = "N"},
                                       telia::TWFAcceptedNode{.Node = "HOME2", .Belonging = "Y"}};
  telia_.ThenAnswer(first);
  telia_.ThenAnswer(priced("R-H2", "SQ-H2", 900, 100));
  graph_ = homeGraph();  // HOME2 has presence itself: no sellable round
  queue(addressQuery());
  const json body = callback();
  EXPECT_EQ(telia_.BSides(), (std::vector<std::string>{"HOME", "HOME2"}));
  EXPECT_EQ(body["confidence"], "api_confirmed");
  // Reference and quote come from the second answer; the unpriced first one leaves no trace in
  // these members.
  EXPECT_EQ(body["telia_reference"], "R-H2");
  EXPECT_EQ(body["local_quote"]["bside_node"], "HOME2");
  EXPECT_EQ(body["sellable_quote"]["is_same_as_local"], true);
}

TEST_F(RefreshTest, TheSellableQuoteAsksTheNearestPresenceStationOrDegrades) {
  graph_ = homeGraph();
  {
    SCOPED_TRACE("priced");
    telia_.ThenAnswer(priced("R-L", "SQ-L", 1000, 200));
    // Scripted answers are used in order: the first is for HOME, the second for POP. The top-level
    // reference and total follow the sellable quote, 3000, while local_quote keeps HOME's 1000.
    // The two quotes differ, so is_same_as_local is absent.
    telia_.ThenAnswer(priced("R-S", "SQ-S", 3000, 400));
    queue(addressQuery());
    const json body = callback();
    EXPECT_EQ(telia_.BSides(), (std::vector<std::string>{"HOME", "POP"}));
    EXPECT_EQ(body["telia_reference"], "R-S");
    EXPECT_EQ(body["total_nrc"], 3000);
    EXPECT_EQ(body["local_quote"]["bside_node"], "HOME");
    EXPECT_EQ(body["local_quote"]["total_nrc"], 1000);
    EXPECT_EQ(body["sellable_quote"], json::parse(R"({"bside_node":"POP","total_nrc":3000,"total_mrc":400,)"
                                                  R"("delivery_days":30,"instance_id":"INST-SQ-S"})"));
  }
}

// Only the second request fails. The local price is already in hand, so the result stays
// confirmed, the local quote stands in as the sellable one, and the error becomes a note instead
// of api_failed.
TEST_F(RefreshTest, AFailedSellableRoundKeepsTheLocalQuoteWithANote) {
  graph_ = homeGraph();
  testsupport::LogCapture logs;
  telia_.ThenAnswer(priced("R-L2", "SQ-L2", 1000, 200));
  telia_.Then([](core::Context&, const telia::TWFAbilityRequest&) -> core::Result<telia::TWFAbilityResponse> {
    return core::Fail(core::Error("soap fault"));
  });
  queue(addressQuery());
  const json body = callback();
  EXPECT_EQ(body["confidence"], "api_confirmed");
  EXPECT_EQ(body["telia_reference"], "R-L2");
  EXPECT_EQ(body["sellable_quote"]["bside_node"], "HOME");
  EXPECT_EQ(body["sellable_quote"]["is_same_as_local"], true);
  EXPECT_EQ(body["data_quality_notes"], json::array({"sellable-quote round failed: soap fault"}));
  EXPECT_EQ(logs.With("sellable-quote round failed; degrading to local").size(), 1u);
}

TEST_F(RefreshTest, PastTheQueueCapARefreshIsAnsweredFailedAtOnce) {
  // Room for one running and one waiting refresh, which makes the third the first to be refused.
  h_.SetRefreshLimits(RefreshExecutorLimits{1, 1});
  // The first refresh holds the only thread until shutdown; the second waits.
  telia_.ThenAnswer(pending("R-HOLD"));
  queue(addressQuery("q-running"));
  // The first refresh must have left the queue before the second is offered; otherwise it would
  // still take the one waiting place and the second would be refused instead.
  ASSERT_TRUE(Eventually([&] { return telia_.BSides().size() == 1; }));
  queue(addressQuery("q-waiting"));
  const ProviderResult third = queue(addressQuery("q-refused"));
  ASSERT_TRUE(third.Live.has_value());
  EXPECT_EQ(third.Live->Status, kLiveQueued);  // its callback is coming

  // The notice runs once the thread is free: shutdown cancels the running refresh
  // and drops the waiting one, so to see the notice the thread must be freed first.
  // The answer can complete only a quote that is stored already.
  core::Context ctx = core::Context::Background();
  ASSERT_TRUE(Eventually([&] { return quoteStore_->GetByReference(ctx, "R-HOLD").has_value(); }));
  ASSERT_TRUE(quoteStore_->UpdateFromWebhook(ctx, "R-HOLD", priced("R-HOLD", "SQ-HOLD", 1, 1)).has_value());
  ASSERT_TRUE(Eventually([&] { return receiver_.Posts().size() >= 2; }));
  // Index 0 is the callback of q-running. The notice is expected next, ahead of the callback of
  // q-waiting, although that refresh was queued earlier.
  const json notice = json::parse(receiver_.Posts()[1].body);
  EXPECT_EQ(notice["ref"], "q-refused");
  EXPECT_EQ(notice["confidence"], "api_failed");
  EXPECT_EQ(notice["data_quality_notes"],
            json::array({"Telia Ability call failed: refresh not started: too many refreshes queued"}));
  EXPECT_TRUE(Eventually([&] { return receiver_.Posts().size() == 3; }));
  // The notice is delivered by the existing thread; being over the cap does not start another one.
  EXPECT_EQ(h_.RefreshThreads(), 1u);
}

TEST_F(RefreshTest, ShutdownCancelsRunningAndQueuedRefreshesWhichPostNothing) {
  // Ten waiting places, so q-2 is queued and not refused, and can be dropped by the shutdown.
  h_.SetRefreshLimits(RefreshExecutorLimits{1, 10});
  telia_.ThenAnswer(pending("R-STOP"));
  queue(addressQuery("q-1"));
  queue(addressQuery("q-2"));
  // Makes sure q-1 is inside its wait when the shutdown comes; stopped any earlier, the test would
  // cover only queued refreshes.
  ASSERT_TRUE(Eventually([&] { return telia_.BSides().size() == 1; }));
  h_.StopRefreshes();  // returns once the running refresh has ended
  EXPECT_TRUE(receiver_.Posts().empty());
  // Still one request: q-2 was dropped before it reached Telia.
  EXPECT_EQ(telia_.BSides().size(), 1u);

  // After shutdown a refresh is not queued, and the result does not say it is.
  const ProviderResult late = queue(addressQuery("q-3"));
  EXPECT_FALSE(late.Live.has_value());
  // The stale confidence goes with a queued refresh. As none was queued, the result keeps the one
  // it came with.
  EXPECT_EQ(late.Confidence, kConfidenceNTPConfirmed);
}

}  // namespace
}  // namespace korvane::handlers
