// SyncAreaLinks and SyncNodeNearestLinks against the migrated database: links in
// list order, replaced for exactly the objects given, repeated areas and
// references kept once, and the organisations that keep their nearest links.
#include <string>

#include <gtest/gtest.h>

#include "tests/backend/cache_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::backend {
namespace {

using testing::CacheTest;
using testing::MakeNode;

// The same numbers give the same identity, so area(10) is "3001-10" every time, and the tests call
// it twice to get a repeated area.
models::Area area(std::int64_t dp_oid, std::int64_t dp_otype = 3001) {
  models::Area a;
  a.Backend = "cesar2";
  a.BackendID = std::to_string(dp_otype) + "-" + std::to_string(dp_oid);
  a.Type = "dark_fiber";
  a.DpOid = dp_oid;
  a.DpOtype = dp_otype;
  return a;
}

class SyncLinksTest : public CacheTest {
 protected:
  // Sorting by id lets the expected rows check the order of the links as well as their content.
  testing::Rows areaLinks() {
    return Query(
        "SELECT link_type, area_dp_oid, area_dp_otype, target_dp_oid, target_dp_otype"
        " FROM cached_area_node_links ORDER BY id");
  }
  // Sorted by source and target, so these tests do not depend on the order of insertion.
  testing::Rows nearestLinks() {
    return Query(
        "SELECT source_dp_oid, source_dp_otype, target_dp_oid, target_dp_otype, target_name"
        " FROM cached_node_nearest_links ORDER BY source_dp_oid, target_dp_oid");
  }
};

TEST_F(SyncLinksTest, AreaLinksFollowTheListsInOrder) {
  models::Area a = area(10);
  // A reference starts with the object type and then the number: {4001, 501} is stored as
  // target_dp_oid 501 and target_dp_otype 4001. The product pairs are set first here but come out
  // last, so SyncAreaLinks decides the order of the link kinds, and only the order inside a list
  // comes from the caller.
  a.DarkFiberProductsPair = {{4001, 501, ""}, {4001, 502, ""}};
  a.LinkedMeetmeNodes = {{2915, 1, "m1"}, {2915, 2, "m2"}, {2915, 3, "m3"}};
  a.LinkedAreaNodes = {{2916, 4, "a"}};
  testsupport::LogCapture logs;
  ASSERT_TRUE(cache_->SyncAreaLinks(ctx_, {a}));
  EXPECT_EQ(areaLinks(), (testing::Rows{{"meetme", "10", "3001", "1", "2915"},
                                        {"meetme", "10", "3001", "2", "2915"},
                                        {"meetme", "10", "3001", "3", "2915"},
                                        {"area", "10", "3001", "4", "2916"},
                                        {"product_pair", "10", "3001", "501", "4001"},
                                        {"product_pair", "10", "3001", "502", "4001"}}));
  auto summary = logs.With("Synced area links to cache");
  ASSERT_EQ(summary.size(), 1u);
  // The comma in the searched text ends the number; without it 10 areas would pass for 1.
  EXPECT_NE(summary[0].find("\"areas\":1,"), std::string::npos);
  EXPECT_NE(summary[0].find("\"links\":6,"), std::string::npos);
}

TEST_F(SyncLinksTest, AreaLinksAreReplacedForExactlyTheAreasGiven) {
  models::Area a = area(10);
  a.ActiveWDMProducts = {{5001, 1, ""}};
  models::Area b = area(20);
  b.EthernetProductsLight = {{6001, 2, ""}};
  ASSERT_TRUE(cache_->SyncAreaLinks(ctx_, {a, b}));

  // Area 10 again without references: its links go, area 20 keeps its own, and
  // nothing is logged.
  testsupport::LogCapture logs;
  // The delete has to follow the areas given and not their links, or an area that lost its last
  // reference would keep the old rows.
  ASSERT_TRUE(cache_->SyncAreaLinks(ctx_, {area(10)}));
  EXPECT_EQ(areaLinks(), (testing::Rows{{"product_light", "20", "3001", "2", "6001"}}));
  EXPECT_TRUE(logs.With("Synced area links to cache").empty());

  // An empty list names no area, so nothing is removed; it does not mean that all links are gone.
  ASSERT_TRUE(cache_->SyncAreaLinks(ctx_, {}));
  EXPECT_EQ(areaLinks().size(), 1u);
}

TEST_F(SyncLinksTest, ManyLinksAndManyAreas) {
  std::vector<models::Area> areas;
  for (int i = 0; i < 25000; ++i) areas.push_back(area(100000 + i));
  // The remainder spreads the links over the first three areas, 1500 to each, and the other 24997
  // have none. Syncing areas[0] again replaces its 1500 rows with the same 1500, so the total
  // stays at 4500.
  for (int i = 0; i < 4500; ++i) areas[i % 3].EthernetProductsPremium.push_back({7001, i, ""});
  ASSERT_TRUE(cache_->SyncAreaLinks(ctx_, areas));
  EXPECT_EQ(Count("SELECT count(*) FROM cached_area_node_links"), 4500);
  ASSERT_TRUE(cache_->SyncAreaLinks(ctx_, {areas[0]}));
  EXPECT_EQ(Count("SELECT count(*) FROM cached_area_node_links"), 4500);
}

// A repeated area or reference would violate the unique key and fail the sync of
// the organisation on every run; each is written once instead.
TEST_F(SyncLinksTest, RepeatedAreasAndReferencesAreKeptOnce) {
  models::Area first = area(10);
  first.LinkedMeetmeNodes = {{2915, 1, ""}, {2915, 1, ""}};
  first.LinkedAreaNodes = {{2916, 9, ""}};
  // The later copy of an area replaces the earlier one whole and the two are not merged: target 9,
  // listed only in the first copy, is missing from the result, while target 2 from the second is
  // there.
  models::Area again = area(10);
  again.LinkedMeetmeNodes = {{2915, 1, ""}, {2915, 2, ""}};
  testsupport::LogCapture logs;
  ASSERT_TRUE(cache_->SyncAreaLinks(ctx_, {first, again}));
  EXPECT_EQ(areaLinks(), (testing::Rows{{"meetme", "10", "3001", "1", "2915"}, {"meetme", "10", "3001", "2", "2915"}}));
  EXPECT_EQ(logs.With("Duplicate areas in fetch, keeping one of each").size(), 1u);

  ASSERT_TRUE(cache_->SyncAreaLinks(ctx_, {first}));
  EXPECT_EQ(areaLinks(), (testing::Rows{{"meetme", "10", "3001", "1", "2915"}, {"area", "10", "3001", "9", "2916"}}));
  // The capture covers both calls, so one line means the first call did not report the repeated
  // reference inside the copy it dropped.
  EXPECT_EQ(logs.With("Duplicate area links in fetch, keeping one of each").size(), 1u);
}

TEST_F(SyncLinksTest, NearestLinksAndTheOrganisationsThatKeepThem) {
  struct Case {
    std::string org;
    bool keeps;
  };
  // The organisations differ in one point: when a node arrives without references, "77" drops its
  // stored links and "102" keeps them.
  for (const Case& c : {Case{"77", false}, Case{"102", true}}) {
    SCOPED_TRACE(c.org);
    // SetUp clears the tables once per test, not per case, so the second case would otherwise
    // start with the rows of the first.
    testsupport::TruncateTables({"cached_node_nearest_links"});
    models::Node with = MakeNode("n-1", "connection", 1);
    with.NearestANodes = {{2915, 100, "hub"}, {2915, 101, ""}};
    models::Node without = MakeNode("n-2", "connection", 2);
    without.NearestANodes = {{2915, 200, "old hub"}};
    models::Node unnumbered = MakeNode("n-0", "connection", 0);
    unnumbered.NearestANodes = {{2915, 300, ""}};
    ASSERT_TRUE(cache_->SyncNodeNearestLinks(ctx_, c.org, {with, without}));
    // A row with source number 0, planted past the sync. It must survive, and the link to 300 must
    // not be written, because a node without a number takes part in neither the delete nor the
    // insert.
    Query(
        "INSERT INTO cached_node_nearest_links (source_dp_oid, source_dp_otype, target_dp_oid, target_dp_otype)"
        " VALUES (0, 2915, 999, 2915)");

    // New references replace the old ones in both organisations: node 1 goes from targets 100 and
    // 101 to 102 alone. Keeping applies only to a node that brings none.
    with.NearestANodes = {{2915, 102, "new hub"}};
    without.NearestANodes.clear();
    ASSERT_TRUE(cache_->SyncNodeNearestLinks(ctx_, c.org, {with, without, unnumbered}));
    testing::Rows want{{"0", "2915", "999", "2915", std::nullopt}};
    want.push_back({"1", "2915", "102", "2915", "new hub"});
    if (c.keeps) want.push_back({"2", "2915", "200", "2915", "old hub"});
    EXPECT_EQ(nearestLinks(), want);
  }
}

TEST_F(SyncLinksTest, RepeatedNearestReferencesAreKeptOnce) {
  models::Node n = MakeNode("n-1", "connection", 1);
  // Same target with two names: one row is written, with the name given last.
  n.NearestANodes = {{2915, 100, "first"}, {2915, 100, "last"}};
  models::Node again = MakeNode("n-1", "connection", 1);
  again.NearestANodes = {{2915, 101, ""}};
  ASSERT_TRUE(cache_->SyncNodeNearestLinks(ctx_, "77", {n}));
  EXPECT_EQ(nearestLinks(), (testing::Rows{{"1", "2915", "100", "2915", "last"}}));
  // As with areas, the later copy of the node wins whole, so target 100 goes and 101 stays. Its
  // empty name is stored as NULL.
  ASSERT_TRUE(cache_->SyncNodeNearestLinks(ctx_, "77", {n, again}));
  EXPECT_EQ(nearestLinks(), (testing::Rows{{"1", "2915", "101", "2915", std::nullopt}}));
}

}  // namespace
}  // namespace korvane::backend
