// The zone estimate's products: which term gives products, their prices, and
// where each lands with and without the alternative scenario.

#include "internal/server/handlers/twf_zone_estimate.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::handlers {
namespace {

// Passed into the estimate and expected back on each product, which shows that the path is carried
// through unchanged.
const BMPathInfo kPath{.Feasible = true, .Reason = "ok", .DeliveryNode = "STH1"};

// Builds an expected product. Only the availability, the term and the two prices vary; the type,
// name, currency and subtype are the same for each product the tests expect.
ProductInfo estimate(std::string availability, std::int64_t term, double mrc, double otc) {
  ProductInfo p;
  p.Type = "dark_fiber";
  p.Name = "Multi User First Fiber";
  p.Currency = "SEK";
  p.Availability = std::move(availability);
  p.Subtype = "multi_user_first_fiber";
  p.TermMonths = term;
  p.AccessMRC = mrc;
  p.AccessOTC = otc;
  p.BMPath = kPath;
  return p;
}

// Priced only for 36 months: connection fee 500, installation fee 1500.
const storage::TWFPriceByMonths kOnly36 = {{36, 400}};
// An on-net product pays the connection fee alone, a near-net one both fees: at 36 months 500, and
// 500 + 1500 = 2000. A term with no row for a fee counts it as 0, so at 12 months both products
// cost 900.
const storage::TWFOTCFees kFees{.Inkoppling = {{12, 900}, {36, 500}}, .Anslutning = {{36, 1500}}};

TEST(ZoneEstimateTest, PlacementByAlternativeScenarioAndFibre) {
  const ProductInfo on_net = estimate("onnet", 36, 400, 500);
  const ProductInfo near_net = estimate("nearnet", 36, 400, 2000);
  struct Case {
    std::string name;
    bool include_alt;
    // No value means it is not known whether there is fibre. With the alternative on, that must
    // give the same placement as no fibre.
    std::optional<bool> fiber;
    std::vector<ProductInfo> products;
    std::vector<ProductInfo> alt;
    std::string alt_state;
  };
  // Without the alternative both products stay in the main list, on-net first, and the fibre flag
  // changes nothing. With it, fibre puts on-net in the main list and near-net in the other;
  // otherwise they trade places. The state names the product in the alternative list.
  const Case cases[] = {
      {"no alt, fibre", false, true, {on_net, near_net}, {}, ""},
      {"no alt, no fibre", false, false, {on_net, near_net}, {}, ""},
      {"no alt, fibre unknown", false, std::nullopt, {on_net, near_net}, {}, ""},
      {"alt, fibre", true, true, {on_net}, {near_net}, "nearnet"},
      {"alt, no fibre", true, false, {near_net}, {on_net}, "onnet"},
      {"alt, fibre unknown", true, std::nullopt, {near_net}, {on_net}, "onnet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZoneEstimate got = zoneEstimateProducts(kOnly36, kFees, kPath, c.include_alt, c.fiber);
    EXPECT_EQ(got.Products, c.products);
    EXPECT_EQ(got.AltProducts, c.alt);
    EXPECT_EQ(got.AltConnectionState, c.alt_state);
  }
}

TEST(ZoneEstimateTest, TermsInOrderSkippingZeroAndMissingPrices) {
  // Written out of order on purpose, since the result must run from 12 to 60. The 36-month price
  // of 0 gives no product, and neither does 24 months, although it has a price of 450.
  const storage::TWFPriceByMonths mrcs = {{60, 300}, {12, 500}, {36, 0}, {24, 450}};
  const ZoneEstimate got = zoneEstimateProducts(mrcs, kFees, kPath, false, std::nullopt);
  const std::vector<ProductInfo> want = {
      estimate("onnet", 12, 500, 900), estimate("nearnet", 12, 500, 900),
      estimate("onnet", 60, 300, 0),   estimate("nearnet", 60, 300, 0),
  };
  EXPECT_EQ(got.Products, want);
  EXPECT_TRUE(got.AltProducts.empty());
}

TEST(ZoneEstimateTest, NoFeeRowsGiveZeroOneTimePricesNotNull) {
  const ZoneEstimate got = zoneEstimateProducts(kOnly36, storage::TWFOTCFees{}, std::nullopt, true, true);
  ASSERT_EQ(got.Products.size(), 1u);
  ASSERT_EQ(got.AltProducts.size(), 1u);
  // Compared with an optional holding 0, so a missing price would fail here even though it might
  // look like "no cost".
  EXPECT_EQ(got.Products[0].AccessOTC, std::optional<double>(0));
  EXPECT_EQ(got.AltProducts[0].AccessOTC, std::optional<double>(0));
  EXPECT_FALSE(got.Products[0].BMPath.has_value());
}

TEST(ZoneEstimateTest, NoPricesGiveNoProductsAndNoAlternativeState) {
  // Fibre and the alternative are both on, so only the empty price table can be the reason that
  // nothing comes back.
  const ZoneEstimate got = zoneEstimateProducts({}, kFees, kPath, true, true);
  EXPECT_TRUE(got.Products.empty());
  EXPECT_TRUE(got.AltProducts.empty());
  EXPECT_TRUE(got.AltConnectionState.empty());
}

}  // namespace
}  // namespace korvane::handlers
