// NTP pricing of an AF34 cache row against price tables held by a fake: the
// status by colour and free capacity, fixed-price and offer-level products, and
// the capacity downgrade through the quote store.

#include "internal/server/handlers/availability/ntp_pricing.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/handlers/availability/twf_fakes.hpp"
#include "tests/handlers/telia_fakes.hpp"
#include "tests/support/log_capture.hpp"

namespace korvane::handlers {
namespace {

using testing::FakeQuoteStore;
using testing::FakeTWFQueries;

// The zone that price() passes in. Category P4 and level E2 are keys of the tables filled in
// SetUp, so a change here must be made there too.
storage::TWFZone zone() {
  storage::TWFZone z;
  z.Name = "Kista 4";
  z.AreaType = "standard";
  z.PriceCategory = "P4";
  z.Engangsniva = "E2";
  z.AccessPointStation = "KST1";
  return z;
}

// A row with a connection point, the given colour and offers.
telia::AF34CacheRow ntpRow(std::int64_t colour, std::string offers) {
  telia::AF34CacheRow row;
  row.Street = "STORGATAN";
  row.StreetNumber = "12";
  row.City = "KISTA";
  row.PointID = "P-1";
  row.TWFConnectionPoint = "NTP-7";
  row.TWFClass = "A";
  row.TWFONode = "KST1";
  row.TWFONodeFQN = "SE-KST1";
  // The free-fibre counts and their known flag stay at their defaults, so without a quote store
  // the status follows from the colour alone until a test sets them.
  row.TWFCapacityColor = colour;
  row.TWFOffers = std::move(offers);
  return row;
}

// A row with an O-node but no connection point, which gets status none. The fixed-price flag then
// decides between the nine zone products and quote-only.
telia::AF34CacheRow oNodeOnly(bool fixed_price) {
  telia::AF34CacheRow row;
  row.Street = "STORGATAN";
  row.StreetNumber = "12";
  row.City = "KISTA";
  row.PointID = "P-2";
  row.TWFONode = "KST1";
  row.TWFFixedPrice = fixed_price;
  return row;
}

// Builds an expected product from the term, the monthly price and the one-time price; fields not
// named here keep their defaults.
ProductPricing product(std::string type, std::string name, std::int64_t term, double mrc, double otc) {
  return ProductPricing{
      .Type = std::move(type), .Name = std::move(name), .TermMonths = term, .AccessMRC = mrc, .AccessOTC = otc};
}

class NTPPricingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Monthly prices by category and offering type, each a map from term in months to price. A
    // term absent from the map gives no product.
    prices_.mrcs[{"P4", "singel_user"}] = {{12, 100}, {36, 90}, {60, 80}};
    // The 24-month price of 999 must never come out: a product carrying it would show that the
    // filter on terms is gone.
    prices_.mrcs[{"P4", "multi_user"}] = {{12, 200}, {36, 190}, {60, 180}, {24, 999}};
    // The 36-month price of 0 has to come out as a product at 0 and not be taken for a missing
    // price.
    prices_.mrcs[{"P4", "multi_user_dual"}] = {{12, 300}, {36, 0}, {60, 280}};
    prices_.mrcs[{"M2", "multi_user"}] = {{36, 150}};
    // Two fees per term that are added up: 1000 + 20 = 1020 for 12 months and 500 + 10 = 510 for
    // 36. For 60 months there is no second fee, so the sum is 0.
    prices_.otc["E2"] =
        storage::TWFOTCFees{.Inkoppling = {{12, 1000}, {36, 500}, {60, 0}}, .Anslutning = {{12, 20}, {36, 10}}};
  }

  // Prices the row in the fixture's zone and tables. Without a quote store the capacity downgrade
  // has nothing to ask, so the status comes from the row alone.
  std::optional<NTPPricingResult> price(const telia::AF34CacheRow& row, QuoteLedger* quotes = nullptr) {
    return resolveNTPPricing(ctx_, row, zone(), prices_, quotes);
  }

  core::Context ctx_ = core::Context::Background();
  FakeTWFQueries prices_;
};

// Known free capacity outranks the colour: with 0 single fibres and 0 pairs the status is
// exhausted even for colour 3, and the offers are still priced. Colour 3 without known counts is
// red and quote-only. Colour 0 counts as green, like colour 1.
TEST_F(NTPPricingTest, StatusByColourAndFreeCapacity) {
  const std::string offers = "Multi User MRC=M2 NRC=N1";
  // M2 holds a 36-month price only, so one product at 150 is expected. The offer's NRC level adds
  // nothing and the one-time price stays 0.
  const std::vector<ProductPricing> priced = {product("multi_user", "Multi User", 36, 150, 0)};
  struct Case {
    std::string name;
    telia::AF34CacheRow row;
    std::string status;
    bool quote_only;
    std::vector<ProductPricing> products;
  };
  // Sets both counts together with the known flag; without the flag a count of 0 says nothing, as
  // the unknownFree row shows.
  auto withFree = [&](std::int64_t colour, std::int64_t single, std::int64_t pair) {
    auto row = ntpRow(colour, offers);
    row.TWFFreeSingle = single;
    row.TWFFreePair = pair;
    row.TWFFreeCapacityKnown = true;
    return row;
  };
  auto unknownFree = ntpRow(1, offers);
  unknownFree.TWFFreePair = 0;  // one count NULL: free capacity unknown
  const Case cases[] = {
      {"colour 1", ntpRow(1, offers), "green", false, priced},
      {"colour 2", ntpRow(2, offers), "yellow", false, priced},
      {"colour 3 is quote-only despite its offers", ntpRow(3, offers), "red", true, {}},
      {"colour 0", ntpRow(0, offers), "green", false, priced},
      {"known 0/0", withFree(1, 0, 0), "exhausted", false, priced},
      {"known 0/0 with colour 3 is priced", withFree(3, 0, 0), "exhausted", false, priced},
      {"one free fibre", withFree(2, 1, 0), "yellow", false, priced},
      {"only one count known", unknownFree, "green", false, priced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = price(c.row);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->NTP.Status, c.status);
    EXPECT_EQ(got->QuoteOnly, c.quote_only);
    EXPECT_EQ(got->Products, c.products);
    // The source, the connection point and the node are filled in for every case, the quote-only
    // one included.
    EXPECT_EQ(got->DataSource, "af34_cache");
    EXPECT_EQ(got->NTP.ConnectionPoint, "NTP-7");
    EXPECT_EQ(got->NTP.ONode, "KST1");
  }
}

// The negative row has neither a connection point nor an O-node. The result is nullopt and not a
// quote-only answer, so a caller can tell it apart from a row that merely has no price.
TEST_F(NTPPricingTest, ARowWithoutNTPDataCannotBePriced) {
  telia::AF34CacheRow negative;
  negative.PointID = telia::NegativeCachePointID("Storgatan", "12", "B", "Kista");
  negative.Source = std::string(telia::kSourceAF34NotFound);
  EXPECT_FALSE(price(negative).has_value());
  // The row is turned away before any monthly price is looked up.
  EXPECT_TRUE(prices_.mrc_calls.empty());
}

// Without a connection point the products come from the zone: three offerings times three terms at
// category P4, ordered by offering and then by term.
TEST_F(NTPPricingTest, ONodeOnlyWithFixedPriceGivesNineProductsInOrder) {
  auto got = price(oNodeOnly(true));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->NTP.Status, "none");
  EXPECT_FALSE(got->QuoteOnly);
  // One-time price: the term's connection fee plus its installation fee, a missing
  // fee counting 0. Terms outside 12, 36 and 60 are not offered; 0 is a price.
  const std::vector<ProductPricing> want = {
      product("singel_user", "Single User", 12, 100, 1020),
      product("singel_user", "Single User", 36, 90, 510),
      product("singel_user", "Single User", 60, 80, 0),
      product("multi_user", "Multi User", 12, 200, 1020),
      product("multi_user", "Multi User", 36, 190, 510),
      product("multi_user", "Multi User", 60, 180, 0),
      product("multi_user_dual", "Multi User Dual", 12, 300, 1020),
      product("multi_user_dual", "Multi User Dual", 36, 0, 510),
      product("multi_user_dual", "Multi User Dual", 60, 280, 0),
  };
  EXPECT_EQ(got->Products, want);
  // The fees belong to the zone's level and not to an offering, so one lookup of E2 serves the
  // nine products.
  EXPECT_EQ(prices_.otc_levels, std::vector<std::string>{"E2"});
  // With no calls this loop would pass unseen; the product comparison above rules that out.
  for (const auto& call : prices_.mrc_calls) {
    EXPECT_EQ(call.category, "P4");
    EXPECT_EQ(call.connection_type, "first_fiber");
  }
}

TEST_F(NTPPricingTest, ONodeOnlyWithoutFixedPriceIsQuoteOnly) {
  auto got = price(oNodeOnly(false));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->NTP.Status, "none");
  EXPECT_TRUE(got->QuoteOnly);
  EXPECT_TRUE(got->Products.empty());
  // The flag is decided before the tables are read: a quote-only answer costs no price lookup,
  // although P4 has prices for the offerings.
  EXPECT_TRUE(prices_.mrc_calls.empty());
}

// Missing fee rows are a valid state and not a failure: the nine products stay, each with a
// one-time price of 0.
TEST_F(NTPPricingTest, AZoneWithoutFeeRowsCountsEveryFeeAsZero) {
  prices_.otc.clear();
  auto got = price(oNodeOnly(true));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->Products.size(), 9u);
  for (const auto& p : got->Products) {
    EXPECT_EQ(p.AccessOTC, 0);
  }
}

// Both lookups fail in one run to show that they are handled apart: the failed fee lookup turns
// the one-time prices into 0, while the failed multi_user lookup costs that offering its three
// terms.
TEST_F(NTPPricingTest, FixedPriceLookupFailuresAreLoggedAndSkipOnlyTheirPart) {
  testsupport::LogCapture logs;
  prices_.otc_error = "fees down";
  prices_.mrc_errors[{"P4", "multi_user"}] = "mrc down";
  auto got = price(oNodeOnly(true));
  ASSERT_TRUE(got.has_value());
  // Nine products less the three multi_user terms leave six. Indexes 0 to 2 are singel_user, so
  // index 3 is the first of multi_user_dual.
  ASSERT_EQ(got->Products.size(), 6u);
  EXPECT_EQ(got->Products[0], product("singel_user", "Single User", 12, 100, 0));
  EXPECT_EQ(got->Products[3].Type, "multi_user_dual");
  ASSERT_EQ(logs.With("NTP zone OTC lookup failed").size(), 1u);
  EXPECT_NE(logs.With("NTP zone OTC lookup failed")[0].find("fees down"), std::string::npos);
  ASSERT_EQ(logs.With("NTP zone MRC lookup failed").size(), 1u);
  EXPECT_NE(logs.With("NTP zone MRC lookup failed")[0].find("mrc down"), std::string::npos);
}

// A row with a connection point is priced from its offer text. The first level that names an
// offering claims it, even when that level has no prices. Names must match in case too, so the
// lower-case multi user is unknown.
TEST_F(NTPPricingTest, OfferLevels) {
  // S1 has no 36-month price, so two products come out, and the 60-month one keeps its price of 0.
  prices_.mrcs[{"S1", "singel_user"}] = {{12, 111}, {60, 0}};
  // X9 has a price so that a second Multi User level, if it were used, would add a product at 1
  // and fail the case.
  prices_.mrcs[{"X9", "multi_user"}] = {{12, 1}};
  struct Case {
    std::string name;
    std::string offers;
    std::vector<ProductPricing> want;
    std::vector<FakeTWFQueries::MRCCall> calls;
  };
  const Case cases[] = {
      {"levels in order; one-time levels unused",
       "Single User MRC=S1 NRC=N9; Multi User MRC=M2 NRC=N1",
       {product("singel_user", "Single User", 12, 111, 0), product("singel_user", "Single User", 60, 0, 0),
        product("multi_user", "Multi User", 36, 150, 0)},
       {{"S1", "singel_user", "first_fiber"}, {"M2", "multi_user", "first_fiber"}}},
      {"a repeated offering is priced at its first level only",
       "Multi User First Fiber MRC=M2 NRC=N1; Multi User MRC=X9 NRC=N1",
       {product("multi_user", "Multi User", 36, 150, 0)},
       {{"M2", "multi_user", "first_fiber"}}},
      {"an unknown product name gives nothing", "Triple User MRC=M2 NRC=N1; multi user MRC=M2", {}, {}},
      {"a level without monthly level is priced at the zone's category",
       "Multi User",
       {product("multi_user", "Multi User", 12, 200, 0), product("multi_user", "Multi User", 36, 190, 0),
        product("multi_user", "Multi User", 60, 180, 0)},
       {{"P4", "multi_user", "first_fiber"}}},
      {"a level whose prices are missing still takes its offering",
       "Multi User MRC=Q0; Multi User MRC=M2",
       {},
       {{"Q0", "multi_user", "first_fiber"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake is shared by the cases and appends its calls, so the list is emptied to hold those
    // of this case alone.
    prices_.mrc_calls.clear();
    auto got = price(ntpRow(1, c.offers));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Products, c.want);
    // Comparing the calls as well shows that a level passed over is not even looked up: X9 and the
    // second M2 do not appear.
    EXPECT_EQ(prices_.mrc_calls, c.calls);
    // Two of the cases end without products and still are not quote-only.
    EXPECT_FALSE(got->QuoteOnly);
  }
  EXPECT_TRUE(prices_.otc_levels.empty());
}

// Calls resolveNTPPricing directly because price() passes the full zone. Multi User has no MRC
// level and the zone has no category to fall back on, so it is skipped; Single User brings its own
// P4 and is priced.
TEST_F(NTPPricingTest, AnOfferLevelWithNoCategoryAnywhereIsSkipped) {
  storage::TWFZone z = zone();
  z.PriceCategory.clear();
  auto got = resolveNTPPricing(ctx_, ntpRow(1, "Multi User; Single User MRC=P4"), z, prices_, nullptr);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Products, (std::vector<ProductPricing>{product("singel_user", "Single User", 12, 100, 0),
                                                        product("singel_user", "Single User", 36, 90, 0),
                                                        product("singel_user", "Single User", 60, 80, 0)}));
}

// The lookup for Multi User at M2 fails. Single User has no level of its own and falls back to the
// zone's P4 with three terms, so a failure ends one level and not the whole pricing.
TEST_F(NTPPricingTest, AnOfferLevelLookupFailureIsLoggedAndSkipsTheLevel) {
  testsupport::LogCapture logs;
  prices_.mrc_errors[{"M2", "multi_user"}] = "mrc down";
  auto got = price(ntpRow(1, "Multi User MRC=M2; Single User"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Products.size(), 3u);
  EXPECT_EQ(got->Products[0].Type, "singel_user");
  EXPECT_EQ(logs.With("NTP MRC lookup failed").size(), 1u);
}

// The newest priced quote of the address, with its A-side NTPs.
void quoteWithNTPs(FakeQuoteStore& quotes, std::vector<std::pair<std::int64_t, std::int64_t>> single_pair) {
  models::TeliaAbilityQuoteInfo info;
  info.Reference = "REF-9";
  // The downgrade reads twice: the find gives the quote's reference, and the read by reference
  // gives the stored answer set below.
  quotes.latest_result = std::optional<models::TeliaAbilityQuoteInfo>(info);
  telia::TWFAbilityResponse answer;
  // Created even for an empty list, so that an A side without NTPs stays different from an answer
  // with no A side.
  answer.ASideDetails.emplace();
  for (const auto& [single, pair] : single_pair) {
    telia::AcceptedNTP ntp;
    ntp.FreeSingleFiber = single;
    ntp.FreePair = pair;
    answer.ASideDetails->AcceptedNTPs.push_back(ntp);
  }
  quotes.full_result = std::optional<telia::TWFAbilityResponse>(answer);
}

// Green gives way when the quote lists at least one NTP and none of them has a free single fibre
// or pair. One free fibre on any NTP keeps it green, and an empty list proves nothing.
TEST_F(NTPPricingTest, ANewerQuoteWithoutFreeFibreMakesGreenExhausted) {
  const std::string offers = "Multi User MRC=M2";
  struct Case {
    std::string name;
    std::vector<std::pair<std::int64_t, std::int64_t>> ntps;
    std::string want;
  };
  const Case cases[] = {
      {"two NTPs without free fibre", {{0, 0}, {0, 0}}, "exhausted"},
      {"one free single fibre", {{0, 0}, {1, 0}}, "green"},
      {"one free pair", {{0, 1}}, "green"},
      {"no accepted NTPs", {}, "green"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeQuoteStore quotes;
    quoteWithNTPs(quotes, c.ntps);
    auto got = price(ntpRow(1, offers), &quotes);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->NTP.Status, c.want);
    // The downgrade changes the status alone: an exhausted address keeps its product at 150.
    EXPECT_EQ(got->Products, std::vector<ProductPricing>{product("multi_user", "Multi User", 36, 150, 0)});
    EXPECT_EQ(quotes.latest_finds, (std::vector<FakeQuoteStore::Find>{{"STORGATAN", "12", "KISTA"}}));
    EXPECT_EQ(quotes.full_references, std::vector<std::string>{"REF-9"});
  }
}

TEST_F(NTPPricingTest, TheDowngradeTouchesOnlyGreenAndKeepsTheStatusOnStoreTrouble) {
  {
    SCOPED_TRACE("yellow is not looked at");
    FakeQuoteStore quotes;
    quoteWithNTPs(quotes, {{0, 0}});
    auto got = price(ntpRow(2, "Multi User"), &quotes);
    EXPECT_EQ(got->NTP.Status, "yellow");
    // The quote shows no free fibre, yet for yellow the store is not even queried.
    EXPECT_TRUE(quotes.latest_finds.empty());
  }
  struct Case {
    std::string name;
    std::function<void(FakeQuoteStore&)> set;
  };
  const Case cases[] = {
      {"find fails", [](FakeQuoteStore& q) { q.latest_result = core::Fail(core::Error("down")); }},
      {"no quote", [](FakeQuoteStore& q) { q.latest_result = std::optional<models::TeliaAbilityQuoteInfo>(); }},
      {"answer fails", [](FakeQuoteStore& q) { q.full_result = core::Fail(core::Error("down")); }},
      {"no stored answer", [](FakeQuoteStore& q) { q.full_result = std::optional<telia::TWFAbilityResponse>(); }},
      {"no A side",
       [](FakeQuoteStore& q) {
         q.full_result = std::optional<telia::TWFAbilityResponse>(telia::TWFAbilityResponse{});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeQuoteStore quotes;
    // Starts from a quote that would downgrade green, then lets the case break one piece of it.
    // Without that start an unchanged status would prove nothing.
    quoteWithNTPs(quotes, {{0, 0}});
    c.set(quotes);
    telia::NTPInfo ntp{.Status = "green"};
    // Called directly to see the return value, which is false when the status was left alone.
    EXPECT_FALSE(applyNTPCapacityDowngrade(ctx_, ntp, ntpRow(1, ""), &quotes));
    EXPECT_EQ(ntp.Status, "green");
  }
  telia::NTPInfo ntp{.Status = "green"};
  // A null store is allowed and leaves the status as it is.
  EXPECT_FALSE(applyNTPCapacityDowngrade(ctx_, ntp, ntpRow(1, ""), nullptr));
  EXPECT_EQ(ntp.Status, "green");
}

}  // namespace
}  // namespace korvane::handlers
