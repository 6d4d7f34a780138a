// The zone estimate's products: which term gives products and at what prices.
// Where each lands with and without the alternative scenario is the placement
// table of twf_result_test.cpp, run through the whole TWF result.

#include "internal/server/handlers/availability/twf_zone_estimate.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::handlers {
namespace {

const BMPathInfo kPath{.Feasible = true, .Reason = "ok", .DeliveryNode = "STH1"};

// Sets the fields an estimate product is expected to carry. Whatever is not set here keeps its
// ProductInfo default, so the vector comparison below expects that default in the result too.
ProductInfo zoneEstimate(std::string availability, std::int64_t term, double mrc, double otc) {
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

// Priced only for 36 months.
const storage::TWFPriceByMonths kOnly36 = {{36, 400}};
// The one-time price of a term comes from these rows: 12 months has only the 900 row, and 60
// months has none and is expected at 0.
const storage::TWFOTCFees kFees{.Inkoppling = {{12, 900}, {36, 500}}, .Anslutning = {{36, 1500}}};

TEST(ZoneEstimateTest, TermsInOrderSkippingZeroAndMissingPrices) {
  // Listed out of order on purpose, while the products must come out by rising term. 36 is dropped
  // for its zero price, and 24 gives no product either although it is priced at 450.
  const storage::TWFPriceByMonths mrcs = {{60, 300}, {12, 500}, {36, 0}, {24, 450}};
  const ZoneEstimate got = zoneEstimateProducts(mrcs, kFees, kPath, false, std::nullopt);
  const std::vector<ProductInfo> want = {
      zoneEstimate("onnet", 12, 500, 900),
      zoneEstimate("nearnet", 12, 500, 900),
      zoneEstimate("onnet", 60, 300, 0),
      zoneEstimate("nearnet", 60, 300, 0),
  };
  EXPECT_EQ(got.Products, want);
  EXPECT_TRUE(got.AltProducts.empty());
}

TEST(ZoneEstimateTest, NoFeeRowsGiveZeroOneTimePricesNotNull) {
  // Without a path the product's BMPath stays unset, instead of holding an empty one.
  const ZoneEstimate got = zoneEstimateProducts(kOnly36, storage::TWFOTCFees{}, std::nullopt, true, true);
  ASSERT_EQ(got.Products.size(), 1u);
  ASSERT_EQ(got.AltProducts.size(), 1u);
  EXPECT_EQ(got.Products[0].AccessOTC, std::optional<double>(0));
  EXPECT_EQ(got.AltProducts[0].AccessOTC, std::optional<double>(0));
  EXPECT_FALSE(got.Products[0].BMPath.has_value());
}

TEST(ZoneEstimateTest, NoPricesGiveNoProductsAndNoAlternativeState) {
  // Both flags are on, so only the empty price table can keep the alternative side empty.
  const ZoneEstimate got = zoneEstimateProducts({}, kFees, kPath, true, true);
  EXPECT_TRUE(got.Products.empty());
  EXPECT_TRUE(got.AltProducts.empty());
  EXPECT_TRUE(got.AltConnectionState.empty());
}

}  // namespace
}  // namespace korvane::handlers
