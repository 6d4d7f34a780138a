// Loading the network and the TWF-derived access-point stations from the real
// database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/storage/storage.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::storage {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

config::DatabaseConfig loadingDatabase() { return testsupport::TestDatabaseSettings(); }

// Gives each test a Storage of its own on emptied tables. The helpers write through ExecSQL and
// not through the Storage under test, so the loaders are checked against rows they had no part in
// writing.
class GraphLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TruncateTables(
        {"network_edges", "network_nodes", "fiber_areas", "price_list_items", "price_list_sections"});
    auto s = Storage::New(loadingDatabase());
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    // The optional is empty until this point, so storage() may be used only after SetUp has
    // succeeded. GoogleTest skips the test body when an assertion above fails.
    storage_.emplace(std::move(*s));
  }
  Storage& storage() { return *storage_; }

  // Adds one recurring transport price. The amount is text that goes into the SQL as it is
  // written, so "1250.50" reaches the database without passing through a double.
  static void addAOPrice(const std::string& amount, bool active = true) {
    // Tests call this several times; the conflict clause lets later calls reuse the section, and
    // their items all hang on the same one.
    testsupport::ExecSQL(
        "INSERT INTO price_list_sections (section_code) VALUES ('transport') "
        "ON CONFLICT (section_code) DO NOTHING");
    testsupport::ExecSQL(
        fmt::format("INSERT INTO price_list_items (section_id, product_code, fee_category, amount, "
                    "item_name_sv, is_active) SELECT id, 'transport', 'recurring', {}, "
                    "'Transport A-O inom Taetort', {} FROM price_list_sections WHERE section_code = 'transport'",
                    amount, active ? "true" : "false"));
  }

  // A current TWF zone: a square around (lat, lon) with the given properties.
  static void addZone(const std::string& area_id, const std::string& properties, double lat, double lon,
                      const std::string& updated_at = "2025-01-01T00:00:00Z") {
    // The box reaches 0.01 degrees to each side, so its centroid is (lat, lon) again and tests can
    // expect the values they passed in. ST_MakeEnvelope takes xmin, ymin, xmax, ymax, which is why
    // longitude comes first. The properties are placed between single quotes and must not contain
    // one.
    testsupport::ExecSQL(
        fmt::format("INSERT INTO fiber_areas (source_type, provider, provider_area_id, geometry_hash, "
                    "properties, valid_from, created_at, updated_at, geometry) VALUES ('telia_twf', 'telia', "
                    "'{}', 'h', '{}'::jsonb, now(), now(), '{}', ST_Multi(ST_MakeEnvelope({}, {}, {}, {}, "
                    "4326)))",
                    area_id, properties, updated_at, lon - 0.01, lat - 0.01, lon + 0.01, lat + 0.01));
  }

 private:
  std::optional<Storage> storage_;
};

TEST_F(GraphLoadingTest, EmptyNetwork) {
  // A network without rows is a valid result: the load succeeds with two empty lists.
  auto rows = storage().LoadNetworkGraph(core::Context::Background());
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  EXPECT_TRUE(rows->Nodes.empty());
  EXPECT_TRUE(rows->Edges.empty());
}

TEST_F(GraphLoadingTest, NodesWithTheirNulls) {
  // STO-2 is inserted before STO-1, so the order checked below must come from the station id. One
  // row fills the columns and the other leaves as many as possible NULL.
  testsupport::ExecSQL(R"(
    INSERT INTO network_nodes (station_id, has_presence, node_type, parent_station_id, lat, lon,
        rack_nrc, rack_mrc, trunk_nrc, trunk_mrc, villa_trunk_nrc, villa_trunk_mrc, power_type,
        power_tier, provider, telia_instance_id, colo_partner, colo_partner_interest)
    VALUES ('STO-2', true, 'O', 'STO-1', 59.33, 18.07, 1000, 0, 2000, 150.5, 3000, 99,
            'AC', 'T2', 'ours', 'TI-9', 'Partner AB', 'high'),
           ('STO-1', false, 'A', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
            NULL, NULL, NULL, NULL, NULL, NULL))");
  auto rows = storage().LoadNetworkGraph(core::Context::Background());
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  ASSERT_EQ(rows->Nodes.size(), 2u);

  // NULL is mapped by type: texts become "", coordinates become 0 and prices become empty
  // optionals. A station without coordinates therefore looks like one at 0,0, while a missing
  // price stays distinct from a free one.
  const NetworkNodeRow& bare = rows->Nodes[0];
  EXPECT_EQ(bare.StationID, "STO-1");
  EXPECT_FALSE(bare.HasPresence);
  EXPECT_EQ(bare.NodeType, "A");
  EXPECT_EQ(bare.ParentStationID, "");
  EXPECT_EQ(bare.Lat, 0);
  EXPECT_EQ(bare.Lon, 0);
  // An optional converts to true when it holds a value, even 0, so this checks that the six prices
  // are absent and not just zero.
  EXPECT_FALSE(bare.RackNRC || bare.RackMRC || bare.TrunkNRC || bare.TrunkMRC || bare.VillaTrunkNRC ||
               bare.VillaTrunkMRC);
  for (const std::string* text : {&bare.PowerType, &bare.PowerTier, &bare.Provider, &bare.TeliaInstanceID,
                                  &bare.ColoPartner, &bare.ColoPartnerInterest}) {
    EXPECT_EQ(*text, "");
  }

  const NetworkNodeRow& full = rows->Nodes[1];
  EXPECT_EQ(full.StationID, "STO-2");
  EXPECT_TRUE(full.HasPresence);
  EXPECT_EQ(full.ParentStationID, "STO-1");
  EXPECT_EQ(full.Lat, 59.33);
  EXPECT_EQ(full.Lon, 18.07);
  // Comparing an optional with a number also fails when the optional is empty, so presence and
  // value are checked together.
  EXPECT_EQ(full.RackNRC, 1000);
  ASSERT_TRUE(full.RackMRC.has_value());  // 0 is a price, not a missing one
  EXPECT_EQ(*full.RackMRC, 0);
  EXPECT_EQ(full.TrunkNRC, 2000);
  EXPECT_EQ(full.TrunkMRC, 150.5);
  EXPECT_EQ(full.VillaTrunkNRC, 3000);
  EXPECT_EQ(full.VillaTrunkMRC, 99);
  EXPECT_EQ(full.PowerType, "AC");
  EXPECT_EQ(full.PowerTier, "T2");
  EXPECT_EQ(full.Provider, "ours");
  EXPECT_EQ(full.TeliaInstanceID, "TI-9");
  EXPECT_EQ(full.ColoPartner, "Partner AB");
  EXPECT_EQ(full.ColoPartnerInterest, "high");
}

TEST_F(GraphLoadingTest, EdgesBothWaysInOrderAndWithoutMissingEnds) {
  // Edges refer to nodes by numeric id, so the rows name stations and the joins find the ids. A to
  // B and B to A are separate edges with their own lengths and prices. The last statement adds an
  // edge from A without a target, which the load has to leave out.
  testsupport::ExecSQL(R"(
    INSERT INTO network_nodes (station_id, has_presence, node_type)
    VALUES ('B', false, 'O'), ('A', true, 'O'), ('C', false, 'O');
    INSERT INTO network_edges (source_id, target_id, km, mrc, nrc, edge_type, comment, is_rented)
    SELECT s.id, t.id, v.km, v.mrc, v.nrc, v.edge_type, v.comment, v.is_rented
      FROM (VALUES ('B', 'A', 2.5, 100.0, 5000.0, 'fiber', 'old', true),
                   ('A', 'B', 1.0, 50.0, 0.0, NULL, NULL, NULL),
                   ('C', 'A', 3.0, 10.0, 1.0, 'dark', '', false)) AS v(s, t, km, mrc, nrc,
                   edge_type, comment, is_rented)
      JOIN network_nodes s ON s.station_id = v.s
      JOIN network_nodes t ON t.station_id = v.t;
    INSERT INTO network_edges (source_id, target_id, km, mrc, nrc)
    SELECT id, NULL, 1, 1, 1 FROM network_nodes WHERE station_id = 'A';)");
  auto rows = storage().LoadNetworkGraph(core::Context::Background());
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  ASSERT_EQ(rows->Nodes.size(), 3u);
  EXPECT_EQ(rows->Nodes[0].StationID, "A");
  EXPECT_EQ(rows->Nodes[2].StationID, "C");

  struct Want {
    const char* source;
    const char* target;
    double km, mrc, nrc;
    const char* type;
    const char* comment;
    bool rented;
  };
  // The order is by source station, though B to A was inserted first. In the A to B row the NULL
  // type and comment become "" and the NULL is_rented becomes false.
  const Want want[] = {
      {"A", "B", 1.0, 50, 0, "", "", false},
      {"B", "A", 2.5, 100, 5000, "fiber", "old", true},
      {"C", "A", 3.0, 10, 1, "dark", "", false},
  };
  // Four edges were inserted and three are expected. The assertion also stops the test before the
  // loop could index past a shorter result.
  ASSERT_EQ(rows->Edges.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const NetworkEdgeRow& e = rows->Edges[i];
    EXPECT_EQ(e.SourceStation, want[i].source);
    EXPECT_EQ(e.TargetStation, want[i].target);
    EXPECT_EQ(e.Km, want[i].km);
    EXPECT_EQ(e.MRC, want[i].mrc);
    EXPECT_EQ(e.NRC, want[i].nrc);
    EXPECT_EQ(e.EdgeType, want[i].type);
    EXPECT_EQ(e.Comment, want[i].comment);
    EXPECT_EQ(e.IsRented, want[i].rented);
  }
}

TEST_F(GraphLoadingTest, ManyRowsCrossBatchBoundaries) {
  // Padding the number to six digits makes text order equal numeric order: N000002 sorts before
  // N000010, where N2 would sort after N10. The edges chain id to id + 1, which needs ids running
  // from 1 to 12001 without gaps, or the count of 12000 edges fails.
  testsupport::ExecSQL(R"(
    INSERT INTO network_nodes (station_id, has_presence, node_type)
    SELECT 'N' || lpad(i::text, 6, '0'), i % 20 = 0, 'O' FROM generate_series(1, 12001) AS i;
    INSERT INTO network_edges (source_id, target_id, km, mrc, nrc)
    SELECT id, id + 1, 1, 1, 1 FROM network_nodes WHERE id < 12001;)");
  auto rows = storage().LoadNetworkGraph(core::Context::Background());
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  ASSERT_EQ(rows->Nodes.size(), 12001u);
  ASSERT_EQ(rows->Edges.size(), 12000u);
  EXPECT_EQ(rows->Nodes.front().StationID, "N000001");
  EXPECT_EQ(rows->Nodes.back().StationID, "N012001");
  // The chain ends with the edge from N012000 to N012001, so the last row shows that the final
  // rows were neither lost nor put out of order.
  EXPECT_EQ(rows->Edges.back().SourceStation, "N012000");
  // Checking the whole list catches a disorder in the middle that the first and last rows would
  // not show.
  EXPECT_TRUE(std::is_sorted(rows->Nodes.begin(), rows->Nodes.end(),
                             [](const auto& a, const auto& b) { return a.StationID < b.StationID; }));
}

TEST_F(GraphLoadingTest, NullLengthFailsTheWholeLoad) {
  // The column normally refuses NULL, so the constraint is lifted for this test to get such a row
  // in.
  testsupport::ExecSQL(R"(
    ALTER TABLE network_edges ALTER COLUMN km DROP NOT NULL;
    INSERT INTO network_nodes (station_id, has_presence, node_type)
    VALUES ('A', true, 'O'), ('B', false, 'O');
    INSERT INTO network_edges (source_id, target_id, km, mrc, nrc)
    SELECT a.id, b.id, NULL, 1, 1 FROM network_nodes a, network_nodes b
     WHERE a.station_id = 'A' AND b.station_id = 'B';)");
  auto rows = storage().LoadNetworkGraph(core::Context::Background());
  // The schema is restored before the first assertion, because a failing ASSERT leaves the
  // function and later tests would run without the constraint. The row has to be deleted first, as
  // SET NOT NULL is refused while a NULL is there.
  testsupport::ExecSQL("DELETE FROM network_edges; ALTER TABLE network_edges ALTER COLUMN km SET NOT NULL");
  // A NULL length is not read as 0 and the edge is not skipped: the caller gets an error and no
  // partial network.
  ASSERT_FALSE(rows.has_value());
  EXPECT_THAT(rows.error().Message(), StartsWith("scan edge: "));
}

TEST_F(GraphLoadingTest, AMissingTableIsNamedByItsOwnQuery) {
  struct Case {
    std::string table;
    std::string want_prefix;
  };
  // The prefix tells which of the two queries failed, and the rest of the message must still name
  // the table.
  for (const Case& c : {Case{"network_edges", "query edges: "}, Case{"network_nodes", "query nodes: "}}) {
    SCOPED_TRACE(c.table);
    testsupport::ExecSQL("ALTER TABLE " + c.table + " RENAME TO " + c.table + "_away");
    auto rows = storage().LoadNetworkGraph(core::Context::Background());
    // The table gets its name back before anything is asserted, or a failure here would break the
    // tests that follow.
    testsupport::ExecSQL("ALTER TABLE " + c.table + "_away RENAME TO " + c.table);
    ASSERT_FALSE(rows.has_value());
    EXPECT_THAT(rows.error().Message(), StartsWith(c.want_prefix));
    EXPECT_THAT(rows.error().Message(), HasSubstr(c.table));
  }
}

TEST_F(GraphLoadingTest, EndedContextFailsTheLoad) {
  auto ctx = core::Context::Background().WithCancel();
  // The context is cancelled before the loads start, so the first query of each is the one that
  // reports it.
  ctx.Cancel();
  auto rows = storage().LoadNetworkGraph(ctx);
  ASSERT_FALSE(rows.has_value());
  // The message shows that nodes are asked for before edges. In the same way the second load asks
  // for the transport price before the zones.
  EXPECT_EQ(rows.error().Message(), "query nodes: context canceled");
  auto anodes = storage().LoadTWFDerivedANodes(ctx);
  ASSERT_FALSE(anodes.has_value());
  EXPECT_EQ(anodes.error().Message(), "query A-O transport MRC: context canceled");
}

TEST_F(GraphLoadingTest, DerivedANodes) {
  // The dearer price is inactive and must not be picked, so AOMRC is 1250.50.
  addAOPrice("1250.50");
  addAOPrice("9999", /*active=*/false);
  // Two zones of A1: the newer one gives the parent.
  addZone("z1-old", R"({"tillhorand": "A1", "overordnad": "O-old", "priskategori": "B"})", 59.0, 18.0,
          "2024-01-01T00:00:00Z");
  // The two A1 zones differ in parent, category and position, which shows below that all the
  // values come from the newer row and are not mixed or averaged.
  addZone("z1-new", R"({"tillhorand": "A1", "overordnad": "O-new", "priskategori": "C"})", 60.0, 17.0,
          "2025-01-01T00:00:00Z");
  // A0 has no price category, which is allowed and gives an empty text. It is added after A1 but
  // expected first, since the result is ordered by station id.
  addZone("z0", R"({"tillhorand": "A0", "overordnad": "O0"})", 58.0, 15.0);
  // None of these gives a derived station.
  addZone("z-self", R"({"tillhorand": "A2", "overordnad": "A2"})", 58.0, 15.0);
  // Both the station and its parent are needed, so this zone and the next drop out. The one above
  // names the station as its own parent and gives nothing either.
  addZone("z-no-parent", R"({"tillhorand": "A3"})", 58.0, 15.0);
  addZone("z-no-station", R"({"overordnad": "O4"})", 58.0, 15.0);
  addZone("z-old-version", R"({"tillhorand": "A5", "overordnad": "O5"})", 58.0, 15.0);
  // The remaining zones name a station and a parent and are each ruled out by one column changed
  // after the insert: here the current flag, then the geometry, then the source type.
  testsupport::ExecSQL("UPDATE fiber_areas SET is_current = false WHERE provider_area_id = 'z-old-version'");
  addZone("z-no-geometry", R"({"tillhorand": "A6", "overordnad": "O6"})", 58.0, 15.0);
  testsupport::ExecSQL("UPDATE fiber_areas SET geometry = NULL WHERE provider_area_id = 'z-no-geometry'");
  addZone("z-fmo", R"({"tillhorand": "A7", "overordnad": "O7"})", 58.0, 15.0);
  testsupport::ExecSQL("UPDATE fiber_areas SET source_type = 'telia_fmo' WHERE provider_area_id = 'z-fmo'");

  auto got = storage().LoadTWFDerivedANodes(core::Context::Background());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->AOMRC, 1250.50);
  // Nine zones were added: two merge into A1, one gives A0 and six are ruled out.
  ASSERT_EQ(got->Nodes.size(), 2u);

  const TWFDerivedANode& a0 = got->Nodes[0];
  EXPECT_EQ(a0.StationID, "A0");
  EXPECT_EQ(a0.ParentStationID, "O0");
  EXPECT_EQ(a0.PriceCategory, "");
  // The centroid is computed from the corners at plus and minus 0.01 degrees, so it is compared
  // with a tolerance and not for exact equality.
  EXPECT_NEAR(a0.Lat, 58.0, 1e-9);
  EXPECT_NEAR(a0.Lon, 15.0, 1e-9);

  const TWFDerivedANode& a1 = got->Nodes[1];
  EXPECT_EQ(a1.StationID, "A1");
  EXPECT_EQ(a1.ParentStationID, "O-new");
  EXPECT_EQ(a1.PriceCategory, "C");
  EXPECT_NEAR(a1.Lat, 60.0, 1e-9);
  EXPECT_NEAR(a1.Lon, 17.0, 1e-9);
}

TEST_F(GraphLoadingTest, SameUpdateTimeStillPicksOneZoneEveryTime) {
  addAOPrice("100");
  // Both zones get the helper's default updated_at, so the time cannot decide between them.
  addZone("first", R"({"tillhorand": "A1", "overordnad": "O-first"})", 59.0, 18.0);
  addZone("second", R"({"tillhorand": "A1", "overordnad": "O-second"})", 59.0, 18.0);
  // One run could hit the expected zone by chance; repeating the load shows that the choice does
  // not vary.
  for (int i = 0; i < 3; ++i) {
    auto got = storage().LoadTWFDerivedANodes(core::Context::Background());
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    ASSERT_EQ(got->Nodes.size(), 1u);
    // The later row (higher id) wins the tie.
    EXPECT_EQ(got->Nodes[0].ParentStationID, "O-second");
  }
}

TEST_F(GraphLoadingTest, MissingTransportPriceFailsOnlyTheDerivedLoad) {
  // The only price is inactive, which counts as no price at all. The zone is otherwise complete,
  // so the failure can only come from the price.
  addAOPrice("500", /*active=*/false);
  addZone("z", R"({"tillhorand": "A1", "overordnad": "O1"})", 59.0, 18.0);
  testsupport::ExecSQL("INSERT INTO network_nodes (station_id, has_presence, node_type) VALUES ('O1', true, 'O')");

  auto got = storage().LoadTWFDerivedANodes(core::Context::Background());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "query A-O transport MRC: no rows in result set");
  // The added prefix must not hide the cause: callers can still test for kNoRows.
  EXPECT_TRUE(got.error().Is(kNoRows));

  // The stored network does not depend on the transport price, so it still loads with the one
  // node.
  auto rows = storage().LoadNetworkGraph(core::Context::Background());
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  EXPECT_EQ(rows->Nodes.size(), 1u);
}

TEST_F(GraphLoadingTest, TransportPriceOfSeveralActiveRowsIsStable) {
  // The lowest price is added second, so 700 cannot be explained by taking the first or the last
  // row.
  addAOPrice("800");
  addAOPrice("700");
  addAOPrice("900");
  for (int i = 0; i < 3; ++i) {
    auto got = storage().LoadTWFDerivedANodes(core::Context::Background());
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->AOMRC, 700);
    // No zone was added, so the list is empty, and the price is returned all the same.
    EXPECT_TRUE(got->Nodes.empty());
  }
}

}  // namespace
}  // namespace korvane::storage
