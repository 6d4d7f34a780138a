// The TWF result of a located query with fakes for the price lookups, the AF34
// cache, the search, the queue and the waiter: the zone decides, the zone
// estimate's products and their placement, the offer zone, NTP pricing from a
// cache row, and the negative cache seen from the answer.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/backend/telia/state/af34_refresh.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/server/handlers/availability/availability_handler.hpp"
#include "tests/handlers/availability/twf_fakes.hpp"
#include "tests/support/log_capture.hpp"

namespace korvane::handlers {
namespace {

using namespace testing;

// KST1 (the zone's access point) reaches the presence station STH1 over one link.
std::shared_ptr<const graph::Graph> twfGraph() {
  // The link's prices, 100 monthly and 50 one-time, are the transport prices expected for a cache
  // row whose node is KST1. STH1 is the one node with presence, so paths are expected to end
  // there.
  auto g = std::make_shared<graph::Graph>();
  g->AddNode({.StationID = "KST1", .Lat = 59.40, .Lon = 17.94});
  g->AddNode({.StationID = "STH1", .HasPresence = true, .Lat = 59.33, .Lon = 18.06, .Provider = "telia_twf"});
  g->AddEdge("KST1", "STH1", {.Km = 12, .MRC = 100, .NRC = 50});
  return g;
}

// The area type selects the path under test: "fixed_price" yields estimates, and "offer" yields a
// zone without products. Level E2 and category P4 are the keys the fixture sets prices under.
storage::TWFZone kistaZone(std::string area_type = "fixed_price") {
  storage::TWFZone z;
  z.ProviderAreaID = "Z-1";
  z.Name = "Kista 4";
  z.AreaType = std::move(area_type);
  z.PriceCategory = "P4";
  z.Engangsniva = "E2";
  z.AccessPointStation = "KST1";
  return z;
}

// The value has to be split into street "Storgatan", number "12" and entrance "B" before it can
// match a cache row.
AvailabilityQuery twfAddressQuery() {
  AvailabilityQuery q;
  q.Type = "address";
  q.Value = "Storgatan 12 B";
  q.City = "Kista";
  q.PostalCode = "16440";
  return q;
}

// A property designation is passed on whole as the street, so the "1:2" in it must not be taken
// for a house number.
AvailabilityQuery propertyQuery() {
  AvailabilityQuery q;
  q.Type = "property";
  q.Value = "KISTA 1:2";
  q.City = "Stockholm";
  q.PostalCode = "16440";
  return q;
}

const BMPathInfo kPathFromKST1{.Feasible = true, .Reason = "ok", .DeliveryNode = "STH1"};

// Builds the complete expected product, since the tests compare whole structs. The two estimates
// of a term differ only in availability and one-time price: "onnet" with 500 and "nearnet" with
// 2000.
ProductInfo estimate(std::string availability, double otc) {
  ProductInfo p;
  p.Type = "dark_fiber";
  p.Name = "Multi User First Fiber";
  p.Currency = "SEK";
  p.Availability = std::move(availability);
  p.Subtype = "multi_user_first_fiber";
  p.TermMonths = 36;
  p.AccessMRC = 400;
  p.AccessOTC = otc;
  p.BMPath = kPathFromKST1;
  return p;
}

// Lets a test check what a struct comparison can't show: whether a zero or an empty list is really
// written to the answer.
std::string resultJSON(const ProviderResult& r) {
  core::JSONWriter w;
  WriteJSON(w, r);
  return w.Take();
}

// The handler is declared last because it takes queries_ by reference and is given pointers to the
// other fakes; it is therefore destroyed before them. No AF34 part is connected until a test calls
// wireAF34.
class TWFResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queries_.zone = std::optional<storage::TWFZone>(kistaZone());
    // Priced only for 36 months.
    queries_.mrcs[{"P4", "multi_user"}] = {{36, 400}};
    // For 36 months the on-net estimate costs the first fee, 500, and the near-net estimate both,
    // 500 + 1500 = 2000.
    queries_.otc["E2"] = storage::TWFOTCFees{.Inkoppling = {{36, 500}}, .Anslutning = {{36, 1500}}};
    // A fixed clock makes QueriedAt comparable. It is later than both times used in the cache
    // rows, so a test can tell which source the answer took.
    h_.SetClockForTest([] { return core::TimePoint(std::chrono::seconds(1'700'000'000)); });
  }

  std::optional<ProviderResult> twf(const AvailabilityQuery& q, bool include_alt = false) {
    return h_.resolveTWF(ctx_, include_alt, 59.40, 17.94, q);
  }

  // The store is connected in each case; a false flag passes null, which the handler takes as that
  // part being absent.
  void wireAF34(bool searcher, bool queue, bool waiter) {
    h_.SetAF34Store(&store_);
    h_.SetAF34Searcher(searcher ? &searcher_ : nullptr);
    h_.SetQueueStore(queue ? &queue_ : nullptr);
    h_.SetAF34CacheWaiter(waiter ? &waiter_ : nullptr);
  }

  core::Context ctx_ = core::Context::Background();
  FakeTWFQueries queries_;
  MemoryAF34Store store_;
  FakeSyncSearcher searcher_;
  FakeQueue queue_;
  FakeWaiter waiter_;
  AvailabilityHandler h_{queries_, [] { return twfGraph(); }};
};

TEST_F(TWFResultTest, NoZoneNoResult) {
  testsupport::LogCapture logs;
  queries_.zone = std::optional<storage::TWFZone>();
  EXPECT_FALSE(twf(twfAddressQuery()).has_value());
  queries_.zone = core::Fail(core::Error("zones down"));
  EXPECT_FALSE(twf(twfAddressQuery()).has_value());
  // Two requests but one log entry: a point outside any zone is a normal answer, and only the
  // failed lookup is logged.
  EXPECT_EQ(logs.With("TWF zone lookup failed").size(), 1u);
  EXPECT_TRUE(queries_.mrc_calls.empty());
}

// Without include_alt both estimates are listed together whatever the fibre state. With it, fibre
// puts on-net first and moves near-net to the alternatives, while no fibre and unknown both do the
// opposite.
TEST_F(TWFResultTest, ZoneEstimatePlacementByAlternativeScenarioAndFibre) {
  const ProductInfo on_net = estimate("onnet", 500);
  const ProductInfo near_net = estimate("nearnet", 2000);
  struct Case {
    std::string name;
    bool include_alt;
    std::optional<bool> fiber;  // nullopt: the cache has no row for the property
    std::vector<ProductInfo> products;
    std::vector<ProductInfo> alt;
    std::string alt_state;
  };
  const Case cases[] = {
      {"no alt, fibre", false, true, {on_net, near_net}, {}, ""},
      {"no alt, no fibre", false, false, {on_net, near_net}, {}, ""},
      {"no alt, unknown", false, std::nullopt, {on_net, near_net}, {}, ""},
      {"alt, fibre", true, true, {on_net}, {near_net}, "nearnet"},
      {"alt, no fibre", true, false, {near_net}, {on_net}, "onnet"},
      {"alt, unknown", true, std::nullopt, {near_net}, {on_net}, "onnet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so calls recorded for the previous case would break the
    // exact comparison below.
    queries_.availability_calls.clear();
    queries_.availability =
        c.fiber ? std::optional<storage::TWFAvailability>(storage::TWFAvailability{.FiberAvailable = *c.fiber})
                : std::optional<storage::TWFAvailability>();
    auto got = twf(propertyQuery(), c.include_alt);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Products, c.products);
    EXPECT_EQ(got->AltProducts, c.alt);
    EXPECT_EQ(got->AltConnectionState, c.alt_state);
    // Unknown stays unset in the answer, even though the placement treats it like no fibre.
    EXPECT_EQ(got->Zone->FiberAvailable, c.fiber);
    // The designation is the street, with no number and no postal-code stand-in.
    EXPECT_EQ(queries_.availability_calls,
              (std::vector<FakeTWFQueries::AvailabilityCall>{{"KISTA 1:2", "", "Stockholm"}}));
    EXPECT_EQ(got->Provider, "telia_twf");
    EXPECT_EQ(got->Confidence, "zone_based");
    EXPECT_FALSE(got->BFFPending);
    EXPECT_EQ(got->DataSource, "");
    ASSERT_TRUE(got->Transport.has_value());
    EXPECT_EQ(got->Transport->Status, "mapped");
    // The estimate's path lists only the presence station, unlike the path of a cache row, which
    // starts at the row's own node.
    EXPECT_EQ(got->Transport->Path, std::vector<std::string>{"STH1"});
  }
}

TEST_F(TWFResultTest, TheZoneAndItsPriceLookups) {
  // Replaces the fixture's single price. The 12-month price of 0 is dropped, and the two terms
  // left give two estimates each, hence four products.
  queries_.mrcs[{"P4", "multi_user"}] = {{12, 0}, {36, 400}, {60, 300}};
  AvailabilityQuery q;
  q.Type = "point";
  auto got = twf(q);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->Products.size(), 4u);  // 12 months priced 0 gives nothing
  // Products are grouped by term: indexes 0 and 1 are for 36 months, 2 and 3 for 60.
  EXPECT_EQ(got->Products[2].TermMonths, 60);
  EXPECT_EQ(got->Products[2].AccessOTC, std::optional<double>(0));  // no fee for 60 months: 0
  EXPECT_EQ(got->Zone, (AvailZoneInfo{.Name = "Kista 4",
                                      .AreaType = "fixed_price",
                                      .PriceCategory = "P4",
                                      .Engangsniva = "E2",
                                      .AccessPointStation = "KST1"}));
  EXPECT_EQ(got->QueriedAt, core::TimePoint(std::chrono::seconds(1'700'000'000)));
  // One lookup returns the prices for all terms, so a single call is expected however many terms
  // are priced.
  EXPECT_EQ(queries_.mrc_calls, (std::vector<FakeTWFQueries::MRCCall>{{"P4", "multi_user", "first_fiber"}}));
  EXPECT_EQ(queries_.otc_levels, std::vector<std::string>{"E2"});
  EXPECT_TRUE(queries_.availability_calls.empty());  // not for a point
}

TEST_F(TWFResultTest, AZoneWithoutFeeRowsWritesZeroOneTimePrices) {
  // With no entry for E2 the fake returns empty fee tables, so the monthly price is known and the
  // one-time fees are not.
  queries_.otc.clear();
  AvailabilityQuery q;
  q.Type = "point";
  auto got = twf(q);
  ASSERT_TRUE(got.has_value());
  const std::string text = resultJSON(*got);
  // The search text spans two neighbouring fields, so it depends on the writer's field order as
  // well as on the 0 being written.
  EXPECT_NE(text.find(R"("access_otc":0,"access_mrc":400)"), std::string::npos) << text;
  EXPECT_EQ(text.find("null"), std::string::npos) << text;
}

TEST_F(TWFResultTest, PriceLookupFailuresAreLogged) {
  testsupport::LogCapture logs;
  queries_.otc_error = "fees down";
  queries_.mrc_errors[{"P4", "multi_user"}] = "mrc down";
  AvailabilityQuery q;
  q.Type = "point";
  auto got = twf(q);
  ASSERT_TRUE(got.has_value());
  // Losing both price lookups costs the products only; the zone answer and its transport are still
  // returned.
  EXPECT_TRUE(got->Products.empty());
  EXPECT_EQ(logs.With("TWF OTC fee lookup failed").size(), 1u);
  EXPECT_EQ(logs.With("TWF MRC fee lookup failed").size(), 1u);
  EXPECT_EQ(got->Transport->Status, "mapped");
}

TEST_F(TWFResultTest, AnOfferZoneGivesNoProductsAndNoTransport) {
  queries_.zone = std::optional<storage::TWFZone>(kistaZone("offer"));
  // Fibre is known and alternatives are asked for, so the empty lists below come from the area
  // type and not from missing input.
  queries_.availability = std::optional<storage::TWFAvailability>(storage::TWFAvailability{.FiberAvailable = true});
  auto got = twf(propertyQuery(), true);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Products.empty());
  EXPECT_TRUE(got->AltProducts.empty());
  EXPECT_FALSE(got->Transport.has_value());
  EXPECT_EQ(got->Zone->FiberAvailable, std::optional<bool>(true));
  // The empty list must appear as [] in the JSON and not be left out.
  EXPECT_NE(resultJSON(*got).find(R"("products":[])"), std::string::npos);
  // An offer zone doesn't even ask for monthly prices.
  EXPECT_TRUE(queries_.mrc_calls.empty());
}

// The address is upper-cased and split the way the lookup for "Storgatan 12 B" in Kista needs it.
// The offer names category M2 and not the zone's P4, so the price in an answer shows whether the
// row or the zone supplied it. TWFRefreshedAt is left unset for tests to fill in.
telia::AF34CacheRow greenRow() {
  telia::AF34CacheRow row;
  row.Street = "STORGATAN";
  row.StreetNumber = "12";
  row.Entrance = "B";
  row.City = "KISTA";
  row.PointID = "P-1";
  row.TWFConnectionPoint = "NTP-7";
  row.TWFONode = "KST1";
  row.TWFCapacityColor = 1;
  row.TWFOffers = "Multi User MRC=M2 NRC=N1";
  row.Source = "bff";
  row.UpdatedAt = core::TimePoint(std::chrono::seconds(1'600'000'000));
  return row;
}

TEST_F(TWFResultTest, ACacheRowIsPricedFromItsNTP) {
  wireAF34(false, false, false);
  queries_.mrcs[{"M2", "multi_user"}] = {{12, 210}, {36, 190}};
  // A cache row takes precedence over the area type: even the offer zone, which has no products of
  // its own, gets the row's prices.
  for (const std::string area_type : {"fixed_price", "offer"}) {
    SCOPED_TRACE(area_type);
    queries_.zone = std::optional<storage::TWFZone>(kistaZone(area_type));
    store_.rows = {greenRow()};
    // Lies between the row's UpdatedAt and the fixed clock, so the QueriedAt check proves that the
    // refresh time is the one used.
    store_.rows[0].TWFRefreshedAt = core::TimePoint(std::chrono::seconds(1'650'000'000));
    auto got = twf(twfAddressQuery(), true);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Confidence, "ntp_confirmed");
    EXPECT_EQ(got->DataSource, "af34_cache");
    EXPECT_FALSE(got->BFFPending);
    EXPECT_EQ(got->QueriedAt, core::TimePoint(std::chrono::seconds(1'650'000'000)));
    ASSERT_TRUE(got->NTP.has_value());
    EXPECT_EQ(got->NTP->Status, "green");
    // The expected products carry no availability label, unlike the zone estimates, and there is
    // one per priced term: 210 for 12 months and 190 for 36.
    ProductInfo p;
    p.Type = "dark_fiber";
    p.Name = "Multi User";
    p.Currency = "SEK";
    p.Subtype = "multi_user";
    p.TermMonths = 12;
    p.AccessMRC = 210;
    p.AccessOTC = 0;
    p.BMPath = kPathFromKST1;
    ProductInfo p36 = p;
    p36.TermMonths = 36;
    p36.AccessMRC = 190;
    EXPECT_EQ(got->Products, (std::vector<ProductInfo>{p, p36}));
    // Alternatives were asked for, but a confirmed connection point leaves none to offer.
    EXPECT_TRUE(got->AltProducts.empty());
    EXPECT_FALSE(got->Zone->FiberAvailable.has_value());
    ASSERT_TRUE(got->Transport.has_value());
    // The path starts at the row's TWFONode, so the single link to STH1 counts and its 100 and 50
    // become the transport prices.
    EXPECT_EQ(got->Transport->Path, (std::vector<std::string>{"KST1", "STH1"}));
    EXPECT_EQ(got->Transport->TransportMRC, std::optional<double>(100));
    EXPECT_EQ(got->Transport->TransportOTC, std::optional<double>(50));
    EXPECT_NE(resultJSON(*got).find(R"("access_otc":0,)"), std::string::npos);
  }
}

TEST_F(TWFResultTest, AQuoteOnlyRowHasNoProductsButTransport) {
  wireAF34(false, false, false);
  store_.rows = {greenRow()};
  // Colour 3 is reported as red, where 1 gives green.
  store_.rows[0].TWFCapacityColor = 3;
  auto got = twf(twfAddressQuery());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->NTP->Status, "red");
  EXPECT_EQ(got->Confidence, "ntp_confirmed");
  // With no TWFRefreshedAt on the row, the answer falls back to UpdatedAt.
  EXPECT_EQ(got->QueriedAt, core::TimePoint(std::chrono::seconds(1'600'000'000)));  // the row's update time
  EXPECT_TRUE(got->Products.empty());
  EXPECT_EQ(got->Transport->Status, "mapped");
}

TEST_F(TWFResultTest, TheCacheIsKeyedByThePostalCodeWhenTheCityIsMissing) {
  wireAF34(false, false, false);
  store_.rows = {greenRow()};
  // The row holds the postal code in its City field, because that is the value the lookup passes
  // when the query has no city.
  store_.rows[0].City = "16440";
  AvailabilityQuery q = twfAddressQuery();
  q.City.clear();
  auto got = twf(q);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Confidence, "ntp_confirmed");
  EXPECT_EQ(queries_.availability_calls.size(), 0u);
}

TEST_F(TWFResultTest, TheNegativeCacheSeenFromTheAnswer) {
  wireAF34(true, true, true);
  // The fake searcher stores nothing, so the negative row checked below must be written by the
  // handler when it sees this particular error.
  searcher_.result = core::Fail(core::Error(telia::ErrAF34AddressNotFound));

  auto first = twf(twfAddressQuery());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->BFFPending);
  EXPECT_EQ(first->DataSource, "zone_estimate");
  EXPECT_EQ(first->Confidence, "zone_based");
  EXPECT_EQ(first->Products.size(), 2u);
  ASSERT_EQ(store_.upserts.size(), 1u);
  // The id is built from the parts STORGATAN, 12, B and KISTA, so the same address leads to the
  // same id and a repeated write replaces the row.
  EXPECT_EQ(store_.upserts[0].PointID, "NF-STORGATAN-12-B-KISTA");
  // The fibre lookup uses the split address.
  EXPECT_EQ(queries_.availability_calls, (std::vector<FakeTWFQueries::AvailabilityCall>{{"Storgatan", "12", "Kista"}}));

  auto second = twf(twfAddressQuery());
  ASSERT_TRUE(second.has_value());
  // The second request finds the negative row and treats the address as settled: the same
  // estimate, but no longer marked as pending.
  EXPECT_FALSE(second->BFFPending);
  EXPECT_EQ(second->DataSource, "");
  EXPECT_EQ(second->Confidence, "zone_based");
  EXPECT_EQ(second->Products.size(), 2u);
  // The counts cover both requests. One search was made in all, and a definite not-found never
  // reached the queue or the waiter, although both were connected.
  EXPECT_EQ(searcher_.calls.size(), 1u);
  EXPECT_TRUE(queue_.batches.empty());
  EXPECT_TRUE(waiter_.registrations.empty());
}

TEST_F(TWFResultTest, WithoutSearcherAndWaiterTheAddressIsQueuedAndPending) {
  // With no way to search and no way to wait, queueing is all the handler can do before it answers
  // with the estimate.
  wireAF34(false, true, false);
  auto got = twf(twfAddressQuery());
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->BFFPending);
  EXPECT_EQ(got->DataSource, "zone_estimate");
  ASSERT_EQ(queue_.batches.size(), 1u);
  EXPECT_EQ(queue_.batches[0].items[0].PriorityTier, 1);
  const std::string text = resultJSON(*got);
  EXPECT_NE(text.find(R"("bff_pending":true,"data_source":"zone_estimate")"), std::string::npos) << text;
}

TEST_F(TWFResultTest, WithoutTheAF34StoreThereIsNoRowPath) {
  // wireAF34 is not called, so the answer is the plain zone estimate with nothing pending, even
  // for a complete address.
  auto got = twf(twfAddressQuery());
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->BFFPending);
  EXPECT_EQ(got->DataSource, "");
  EXPECT_EQ(got->Products.size(), 2u);
}

// Telia hangs and every address needs a synchronous search: the searches share the
// request's budget, the ones that no longer fit are queued (bff_pending), and the
// answer is ready before the request's deadline. Searched one after the other
// under their own 4 s, the three would take 12 s.
TEST_F(TWFResultTest, SearchesShareTheRequestsBudget) {
  using namespace std::chrono_literals;
  // The waiter is left out so that the time spent comes from the searches and not from waiting on
  // queued rows.
  wireAF34(true, true, false);
  searcher_.block = true;
  std::string body = R"({"queries":[)";
  for (int i = 0; i < 3; ++i) {
    // The doubled braces are fmt escapes for literal ones. House numbers 10, 11 and 12 make three
    // different addresses, so no request can reuse another's result.
    body += fmt::format(R"({}{{"type":"address","value":"Storgatan {}","city":"Kista","postal_code":"16440",)"
                        R"("lat":59.40,"lon":17.94}})",
                        i == 0 ? "" : ",", 10 + i);
  }
  body += "]}";
  Request r;
  // Taken as an absolute time before the request is handled, so the context and the final
  // comparison use the same instant.
  const auto deadline = core::Context::Clock::now() + 10s;
  r.ctx = core::Context::Until(deadline);
  r.body = body;
  Response w = h_.HandleAvailability(r);
  // Read before the body is parsed, so the check covers the handler's time alone.
  const auto answered = core::Context::Clock::now();
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_LT(answered, deadline);
  // Only the first fits a whole search into the 7.5 s before the reserve.
  EXPECT_EQ(searcher_.calls.size(), 1u);
  // The searched address is queued too, since its search ended without an answer; each address
  // arrives as its own batch.
  EXPECT_EQ(queue_.batches.size(), 3u);
  const auto doc = nlohmann::json::parse(w.body);
  const auto& results = doc["data"]["results"];
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) {
    bool pending = false;
    for (const auto& p : result["providers"]) {
      // A provider without the field counts as not pending, and one pending provider is enough for
      // the result.
      pending = pending || p.value("bff_pending", false);
    }
    EXPECT_TRUE(pending) << result.dump();
  }
}

}  // namespace
}  // namespace korvane::handlers
