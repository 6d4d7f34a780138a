// The cached-area writer, the organisation-wide delete, the JSON field readers and
// the row-to-record mappers of the caching dispatcher.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/backend/caching_dispatcher_mapping.hpp"
#include "tests/backend/cache_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace korvane::backend {
namespace {

using testing::CacheTest;

// Runs the caching dispatcher's cache writers and readers against real tables, and its field and
// row mappers on values held in memory. The cache tests write through cache_ and then compare raw
// SQL rows, so each check rests on what the earlier calls in the same test left behind. The mapper
// tests call the detail functions directly, with a hand-made JSON object or ent row and no
// database. Areas built here differ only in id and type, with fixed values elsewhere, so a stored
// record can be compared whole with a rebuilt one.
models::Area namedArea(std::string id, std::string type) {
  models::Area a;
  a.Backend = "cesar2";
  a.BackendID = std::move(id);
  a.Type = std::move(type);
  a.Name = "Area " + a.BackendID;
  a.DpOid = 7;
  a.DpOtype = 3001;
  a.DpSubtype = 2;
  return a;
}

using CachedAreasTest = CacheTest;

TEST_F(CachedAreasTest, SyncAreasReplacesTheFirstAreasTypeAndInsertsAll) {
  ASSERT_TRUE(
      cache_->SyncAreas(ctx_, "cesar2", "77", {namedArea("old-dark", "dark_fiber"), namedArea("old-sales", "sales")}));
  testsupport::LogCapture logs;
  ASSERT_TRUE(
      cache_->SyncAreas(ctx_, "cesar2", "77", {namedArea("new-dark", "dark_fiber"), namedArea("new-wdm", "wdm")}));
  // The second list starts with a dark_fiber area, so old-dark is the only row removed. The wdm
  // area is inserted without a delete for its own type, and old-sales stays because no sales area
  // led the list.
  EXPECT_EQ(Query("SELECT backend_id, area_type FROM cached_areas ORDER BY 1"),
            (testing::Rows{{"new-dark", "dark_fiber"}, {"new-wdm", "wdm"}, {"old-sales", "sales"}}));
  auto summary = logs.With("Synced areas to cache");
  ASSERT_EQ(summary.size(), 1u);
  // The summary gives the type that was replaced, which is the first area's, even though a wdm
  // area was written in the same call.
  EXPECT_NE(summary[0].find("\"area_type\":\"dark_fiber\""), std::string::npos);

  auto read = cache_->GetCachedAreasByOrg(ctx_, "cesar2", "77");
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 3u);
  models::Area want = namedArea("new-dark", "dark_fiber");
  // The organisation is an argument of SyncAreas and not part of the areas passed in, yet the read
  // returns it as the supplier id. Without this line the whole-record comparison would fail.
  want.Supplier.BackendID = "77";
  EXPECT_EQ((*read)[0].Supplier.BackendID, "77");
  bool found = false;
  // The wanted area is searched for because the order of the returned areas is not part of what is
  // checked.
  for (const auto& a : *read) found = found || a == want;
  EXPECT_TRUE(found);

  // An empty id fails validation. Its type is dark_fiber, so a delete that outlived the failure
  // would take new-dark with it and leave two rows; the count of three shows that the old set was
  // kept.
  auto bad = namedArea("", "dark_fiber");
  auto st = cache_->SyncAreas(ctx_, "cesar2", "77", {bad});
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Message().starts_with("insert areas to table \"cached_areas\": ent: validator failed"))
      << st.error().Message();
  EXPECT_EQ(Count("SELECT count(*) FROM cached_areas"), 3);
}

TEST_F(CachedAreasTest, DeleteCachedDataByOrgLeavesOtherOrganisationsAndLinks) {
  ASSERT_TRUE(cache_->SyncAreas(ctx_, "cesar2", "77", {namedArea("a", "sales")}));
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", {testing::MakeNode("n")}));
  // Same backend, different organisation: this row would vanish too if the delete matched on the
  // backend alone.
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "88", {testing::MakeNode("other")}));
  ASSERT_TRUE(cache_->SyncProducts(ctx_, "cesar2", "77", {testing::MakeProduct("p")}));
  // The link belongs to the same area id that is deleted below, so its survival shows that
  // removing an area does not cascade to its links.
  models::Area linked = namedArea("a", "sales");
  linked.LinkedMeetmeNodes = {{1, 2, ""}};
  ASSERT_TRUE(cache_->SyncAreaLinks(ctx_, {linked}));

  ASSERT_TRUE(cache_->DeleteCachedDataByOrg(ctx_, "cesar2", "77"));
  EXPECT_EQ(Count("SELECT count(*) FROM cached_areas"), 0);
  EXPECT_EQ(Query("SELECT backend_id FROM cached_nodes"), (testing::Rows{{"other"}}));
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM cached_area_node_links"), 1);
}

TEST(ExtractFieldTest, NumbersTextsAndMismatches) {
  testsupport::LogCapture logs;
  const logging::Entry entry = logging::WithField("func", "test");
  // The values sit on the edges of the readers: a whole number written as a float, 2 to the power
  // 33, which is too big for 32 bits, a negative fraction, digits inside a string, and a null.
  const auto object = nlohmann::json::parse(
      R"({"dp_otype": 2915.0, "big": 8589934592, "neg": -3.9, "text": "2915", "name": "hub", "nil": null})");
  struct Case {
    std::string key;
    std::int32_t want32;
    std::int64_t want64;
    bool warns;
  };
  // Out of range is not a type mismatch: big gives 0 in 32 bits without a warning and its full
  // value in 64. A fraction is cut towards zero, so -3.9 becomes -3. A string or null gives 0 with
  // a warning, while an absent key gives 0 silently.
  const Case cases[] = {{"dp_otype", 2915, 2915, false},
                        {"big", 0, 8589934592, false},
                        {"neg", -3, -3, false},
                        {"text", 0, 0, true},
                        {"nil", 0, 0, true},
                        {"missing", 0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The capture spans the whole loop, so only the difference belongs to this key. Both readers
    // run per case, hence two warnings for a mismatch and not one.
    const std::size_t before = logs.With("type mismatch in properties").size();
    EXPECT_EQ(detail::extractInt32Field(object, c.key, entry), c.want32);
    EXPECT_EQ(detail::extractInt64Field(object, c.key, entry), c.want64);
    EXPECT_EQ(logs.With("type mismatch in properties").size() - before, c.warns ? 2u : 0u);
  }
  auto warnings = logs.With("type mismatch in properties");
  ASSERT_FALSE(warnings.empty());
  // The first three cases log no mismatch, so the first warning comes from the text case.
  EXPECT_NE(warnings[0].find("\"actual_type\":\"string\""), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("\"expected_type\":\"number\""), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("\"key\":\"text\""), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("\"func\":\"test\""), std::string::npos) << warnings[0];

  EXPECT_EQ(detail::extractStringField(object, "name", entry), "hub");
  EXPECT_EQ(detail::extractStringField(object, "missing", entry), "");
  // A number is not turned into text: the string reader returns an empty string and logs the
  // mismatch, which is then the last entry captured.
  EXPECT_EQ(detail::extractStringField(object, "dp_otype", entry), "");
  EXPECT_NE(logs.With("type mismatch in properties").back().find("\"expected_type\":\"string\""), std::string::npos);
}

TEST(CachedRowMappingTest, NodeStatesServicesAddressAndReferences) {
  struct Case {
    std::int32_t code;
    bool set;
    std::string want;
  };
  // The flag tells a stored 0 from a missing state, since the row's integer is 0 in both: 0 with
  // the flag is onnet, 0 without it is unknown. Codes outside 0 to 2, negative ones included, also
  // give unknown.
  for (const Case& c : {Case{0, true, "onnet"}, Case{1, true, "offnet"}, Case{2, true, "nearnet"},
                        Case{7, true, "unknown"}, Case{-1, true, "unknown"}, Case{0, false, "unknown"}}) {
    ent::CachedNode row;
    row.ConnectionState = c.code;
    EXPECT_EQ(detail::cachedNodeToModel(row, c.set).ConnectionState, c.want) << c.code << " " << c.set;
  }

  ent::CachedNode row;
  row.PostalCode = "22100";
  row.City = "Lund";
  row.HasPole = false;
  // The bare 4 is not an object and is dropped. The last element is an object, so it keeps its
  // place, with zeros and an empty name for what is absent or of the wrong type.
  row.NearestANodes.text = R"([{"dp_otype": 2915, "dp_oid": 9, "name": "hub"}, 4, {"dp_oid": "x"}])";
  const models::Node n = detail::cachedNodeToModel(row, true);
  // A postal code and city without a street make no address, and a pole flag of false makes no
  // services. The second half of the test adds the street and sets the flag, and both then appear.
  EXPECT_FALSE(n.Address.has_value());
  EXPECT_FALSE(n.Services.has_value());
  EXPECT_EQ(n.NearestANodes, (std::vector<models::NodeRef>{{2915, 9, "hub"}, {0, 0, ""}}));

  row.HasPole = true;
  row.Street = "Gatan 1";
  const models::Node m = detail::cachedNodeToModel(row, true);
  ASSERT_TRUE(m.Address.has_value());
  EXPECT_EQ(m.Address->City, "Lund");
  ASSERT_TRUE(m.Services.has_value());
  EXPECT_EQ(*m.Services, (models::NodeServices{.Pole = true}));
}

TEST(CachedRowMappingTest, ProductPricingOnlyWithAPrice) {
  ent::CachedProduct row;
  row.Currency = "SEK";
  // A currency alone is no price, so the mapper leaves the pricing out.
  EXPECT_FALSE(detail::cachedProductToModel(row).Pricing.has_value());
  row.PriceMonthly = 100.5;
  const auto p = detail::cachedProductToModel(row);
  ASSERT_TRUE(p.Pricing.has_value());
  // One price is enough to make the pricing; the one-time and installation amounts then read as 0.
  EXPECT_EQ(*p.Pricing, (models::Pricing{0, 100.5, 0, "SEK"}));
}

}  // namespace
}  // namespace korvane::backend
