// Product fetching by area references and per node against the fake CESAR2,
// with the number of calls each strategy makes, and hub detection.
#include "internal/sync/products.hpp"

#include <gtest/gtest.h>

#include "internal/ent/errors.hpp"
#include "tests/sync/sync_fixture.hpp"

namespace korvane::sync::testing {
namespace {

using ProductsTest = SyncTest;

constexpr std::int64_t kProductsOrg = 57;

// Keeps the order of the products, so a test that compares without sorting also checks the order
// of the result.
std::vector<std::int64_t> ids(const std::vector<models::Product>& products) {
  std::vector<std::int64_t> out;
  for (const auto& p : products) out.push_back(p.DpOid);
  return out;
}

// The argument position decides which list a reference lands in, while its first number is the
// type code. Tests can therefore set the two independently.
models::Area areaWith(std::vector<models::NodeRef> mono, std::vector<models::NodeRef> light = {},
                      std::vector<models::NodeRef> wdm = {}) {
  models::Area a;
  a.DarkFiberProductsMono = std::move(mono);
  a.EthernetProductsLight = std::move(light);
  a.ActiveWDMProducts = std::move(wdm);
  return a;
}

models::Node node(std::string type, std::int64_t dp_oid, std::vector<models::NodeRef> nearest = {}) {
  models::Node n;
  n.Type = std::move(type);
  n.DpOid = dp_oid;
  // Fixed for every node type, meetme included, so the per-node paths in these tests carry 2915
  // for any node except a hub.
  n.DpOtype = 2915;
  n.NearestANodes = std::move(nearest);
  return n;
}

// Six references name five distinct ids. Product 7 is named twice and fetched once, and 11 has an
// unknown type, which leaves four calls: 7, 8, 9 and 10.
TEST_F(ProductsTest, AreaLinksFetchEachProductOnceByItsType) {
  fake_.Serve(ProductPath("dark-fiber", 7), ProductBody("dark-fiber", kProductsOrg, {.dp_oid = 7, .name = "DF 7"}));
  fake_.Serve(ProductPath("ethernet", 8), ProductBody("ethernet", kProductsOrg, {.dp_oid = 8, .name = "ETH 8"}));
  fake_.Serve(ProductPath("active-wdm", 9), ProductBody("active-wdm", kProductsOrg, {.dp_oid = 9, .name = "WDM 9"}));
  // 10 is not offered to us: skipped, not a failure.
  std::vector<models::Area> areas = {
      areaWith({{2950, 7, ""}, {2950, 10, ""}}, {{2951, 8, ""}}),
      areaWith({{2950, 7, ""}}, {}, {{2952, 9, ""}, {2917, 11, ""}}),
  };
  auto got = fetchProductsByAreaLinks(ctx_, *client_seam_, areas);
  ASSERT_FALSE(got.err) << got.err->Message();
  auto got_ids = ids(got.products);
  // Only the set of products matters here, so the order is taken out of the comparison.
  std::sort(got_ids.begin(), got_ids.end());
  EXPECT_EQ(got_ids, (std::vector<std::int64_t>{7, 8, 9}));
  EXPECT_EQ(fake_.Calls(ProductPath("dark-fiber", 7)), 1);
  // The 404 is accepted at the first answer and not tried again.
  EXPECT_EQ(fake_.Calls(ProductPath("dark-fiber", 10)), 1);
  // The unknown type code 2917 is asked nowhere.
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/product/"), 4);
}

// Fetching goes on past a failure, and the result then carries both an error and the products that
// did arrive.
TEST_F(ProductsTest, AreaLinkFailuresAreCountedOverAllDistinctIdsAndTheOthersStillCome) {
  for (std::int64_t id : {1, 2, 3}) {
    fake_.Serve(ProductPath("dark-fiber", id), ProductBody("dark-fiber", kProductsOrg, {.dp_oid = id, .name = "DF"}));
  }
  fake_.Fail(ProductPath("dark-fiber", 4), 500);
  // The last type named for an id wins: 3 is fetched as dark fibre.
  std::vector<models::Area> areas = {
      areaWith({{2950, 1, ""}, {2950, 2, ""}}, {{2951, 3, ""}}),
      areaWith({{2950, 3, ""}, {2950, 4, ""}, {2917, 5, ""}}),
  };
  auto got = fetchProductsByAreaLinks(ctx_, *client_seam_, areas);
  ASSERT_TRUE(got.err);
  // The five are the distinct ids 1 to 5. Product 3 counts once though two areas name it, and 5
  // counts though its type is unknown and it is never asked for.
  EXPECT_EQ(got.err->Message(),
            "1 of 5 product fetch(es) failed: dp_oid=4: [cesar2] BACKEND_ERROR: HTTP 500: upstream trouble");
  EXPECT_EQ(ids(got.products), (std::vector<std::int64_t>{1, 2, 3}));
  // The first area names 3 as ethernet and the second as dark fibre. The type is settled before
  // any call is made, so the ethernet path stays untouched.
  EXPECT_EQ(fake_.Calls(ProductPath("ethernet", 3)), 0);
}

// Connection and asset nodes are in the list only to show that they are passed over.
TEST_F(ProductsTest, PerNodeAsksThreeFamiliesAtEachMeetmeAreaAndHubNodeOnly) {
  // Meetme node 100: dark fibre and WDM not found, two ethernet products.
  fake_.Serve(ProductsAtNodePath("ethernet", 2915, 100),
              ProductsBody("ethernet", kProductsOrg, {{.dp_oid = 1, .name = "E1"}, {.dp_oid = 2, .name = "E2"}}));
  // Area node 200 offers product 2 again (dropped) and a new one.
  fake_.Serve(ProductsAtNodePath("dark-fiber", 2915, 200),
              ProductsBody("dark-fiber", kProductsOrg, {{.dp_oid = 2, .name = "again"}, {.dp_oid = 3, .name = "D3"}}));
  // The hub offers one WDM product.
  fake_.Serve(ProductsAtNodePath("active-wdm", 14, 900),
              ProductsBody("active-wdm", kProductsOrg, {{.dp_oid = 4, .name = "W4"}}));

  std::vector<models::Node> nodes = {node("meetme", 100), node("connection", 150), node("area", 200),
                                     node("asset", 250)};
  auto got = fetchProductsAtNodes(ctx_, *client_seam_, nodes, {{.dp_oid = 900, .dp_otype = 14}});
  ASSERT_FALSE(got.err) << got.err->Message();
  // The order follows the places asked: 1 and 2 from the meetme node, 3 from the area node and 4
  // from the hub, which comes last.
  EXPECT_EQ(ids(got.products), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(got.products[1].Type, "ethernet");  // the first occurrence stays
  // Three places times three families. The six combinations without a script answer 404 and cause
  // no error.
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/product/"), 9);
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/product/dark-fiber/spatial/node/2915/150"), 0);
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/product/dark-fiber/spatial/node/2915/250"), 0);
}

// Node 100 fails for two families and has no dark fibre, which is a plain 404 and not a failure.
TEST_F(ProductsTest, PerNodeFailuresNameTheFamilyAndNodeAndCountNodes) {
  fake_.Fail(ProductsAtNodePath("ethernet", 2915, 100), 503);
  fake_.Fail(ProductsAtNodePath("active-wdm", 2915, 100), 500);
  fake_.Serve(ProductsAtNodePath("dark-fiber", 2915, 200),
              ProductsBody("dark-fiber", kProductsOrg, {{.dp_oid = 5, .name = "D"}}));
  auto got = fetchProductsAtNodes(ctx_, *client_seam_, {node("meetme", 100), node("area", 200)}, {});
  ASSERT_TRUE(got.err);
  // The count is of nodes, so two failures at one node make 1, while the text still lists both,
  // joined by a semicolon.
  EXPECT_EQ(got.err->Message(),
            "1 node product fetch(es) failed: ethernet@dp_oid=100: [cesar2] BACKEND_ERROR: HTTP 503: upstream "
            "trouble; wdm@dp_oid=100: [cesar2] BACKEND_ERROR: HTTP 500: upstream trouble");
  // Products from the healthy node come back next to the error, and the caller decides whether to
  // use them.
  EXPECT_EQ(ids(got.products), (std::vector<std::int64_t>{5}));
}

TEST(HubDetection, ForeignNodesNamedTenTimesOrMoreAreHubs) {
  struct Case {
    std::string name;
    int referrers;
    std::int64_t target;  // 1 is one of the organisation's own nodes
    std::int32_t target_type;
    bool hub;
  };
  // The cases sit on both sides of the limit of ten. The last one shows that an own node is
  // recognised by object id alone: id 1 is excluded even when it is named under type 14 instead of
  // 2915.
  const Case cases[] = {
      {"twelve name a foreign node", 12, 900, 14, true},    {"exactly ten", 10, 900, 14, true},
      {"nine are not enough", 9, 900, 14, false},           {"twelve name an own node", 12, 1, 2915, false},
      {"own node id under another type", 12, 1, 14, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<models::Node> nodes = {node("connection", 1)};
    for (int i = 0; i < c.referrers; ++i) {
      // Each referrer names the target once, so the number of referrers equals the number of
      // mentions. Their ids start at 100 to stay clear of node 1.
      nodes.push_back(node("connection", 100 + i, {{c.target_type, c.target, ""}}));
    }
    auto hubs = detectHubNodes(nodes);
    if (c.hub) {
      EXPECT_EQ(hubs, (std::vector<HubNode>{{.dp_oid = c.target, .dp_otype = c.target_type}}));
    } else {
      EXPECT_TRUE(hubs.empty());
    }
  }
}

// Twelve mentions of id 900 would pass the limit if only ids were counted. Split by type they are
// six and six, so neither pair becomes a hub.
TEST(HubDetection, CountsByObjectIdAndTypeTogether) {
  std::vector<models::Node> nodes;
  for (int i = 0; i < 6; ++i) nodes.push_back(node("connection", 100 + i, {{14, 900, ""}}));
  for (int i = 0; i < 6; ++i) nodes.push_back(node("connection", 200 + i, {{15, 900, ""}}));
  EXPECT_TRUE(detectHubNodes(nodes).empty());
}

TEST_F(ProductsTest, ActiveMarketReadsTheCESAR2Row) {
  Track(57, "Aktiv", true, 24, /*active_market=*/true);
  Track(58, "Passiv", true, 24, /*active_market=*/false);
  auto active = isActiveMarket(ctx_, *ent_, "57");
  ASSERT_TRUE(active);
  EXPECT_TRUE(*active);
  active = isActiveMarket(ctx_, *ent_, "58");
  ASSERT_TRUE(active);
  EXPECT_FALSE(*active);
  // Organisation 59 was never tracked. The answer must be a not-found error and not false, so that
  // a missing row is not mistaken for an inactive market.
  active = isActiveMarket(ctx_, *ent_, "59");
  ASSERT_FALSE(active);
  EXPECT_TRUE(active.error().Is(ent::kNotFound));
}

}  // namespace
}  // namespace korvane::sync::testing
