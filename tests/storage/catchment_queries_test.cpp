// The catchment queries against small fixtures in the real database.

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/storage/storage_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::storage {
namespace {

using testing::TestContext;
using testing::TestStorage;
using testsupport::ExecSQL;

// Seeds small zones, nodes and address rows as SQL text, then compares exact results of the
// catchment queries with counts worked out by hand. The helpers each return one complete INSERT
// ending in a semicolon, so a test can join many into a string and send it through ExecSQL in one
// call. Expected values depend on the tables holding nothing but the test's own rows, which is why
// they are emptied before each test. Values are spliced in as text, so a quote inside a fixture
// value would break the statement.
class CatchmentQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TruncateTables({"cached_nodes", "fiber_areas", "telia_af34_cache"}); }
};

// A current TWF zone of `station` covering the given box.
std::string zoneSQL(const std::string& station, double lon1, double lat1, double lon2, double lat2,
                    bool current = true) {
  // The area id is built from the station and the lower left corner, for example 'Z-S-13.4-55.4',
  // so two zones of a station that start at different corners get different ids. Doubled braces
  // are how fmt writes the literal braces of the JSON. ST_MakeEnvelope takes x before y, hence
  // longitude first.
  return fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, geometry) VALUES ('telia_twf', 'telia',"
      " 'Z-{}-{}-{}', 'fixed_price', 'Zon', 'h', '{{\"tillhorand\": \"{}\"}}', now(), {}, now(), now(),"
      " ST_MakeEnvelope({}, {}, {}, {}, 4326));",
      station, lon1, lat1, station, current ? "true" : "false", lon1, lat1, lon2, lat2);
}

// Apart from id, the string fields hold SQL literals complete with their own quotes. That lets a
// test pass NULL or '' through the same field; a plain LUND without inner quotes would be read as
// a column name.
struct Node {
  std::string id;
  double lon = 13.5, lat = 55.5;
  std::string city = "'LUND'";
  std::string street = "'Storgatan 1'";
  std::string designation = "'12:3'";
  std::string kommun = "'lund'";
  std::string state = "0";
};

// The arguments follow the column list, where latitude comes before longitude, the reverse of the
// order in Node and zoneSQL.
std::string nodeSQL(const Node& n) {
  return fmt::format(
      "INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, connection_state,"
      " property_designation, kommun, street, postal_code, city, latitude, longitude, synced_at) VALUES"
      " ('cesar2', '{}', '100', 'connection', 'N', {}, {}, {}, {}, '222 22', {}, {}, {}, now());",
      n.id, n.state, n.designation, n.kommun, n.street, n.city, n.lat, n.lon);
}

TEST_F(CatchmentQueriesTest, CESAR2Addresses) {
  std::string sql = zoneSQL("S", 13.0, 55.0, 14.0, 56.0) + zoneSQL("S", 13.4, 55.4, 13.6, 55.6) +
                    zoneSQL("OTHER", 15.0, 55.0, 16.0, 56.0) + zoneSQL("S", 17.0, 55.0, 18.0, 56.0, false);
  sql += nodeSQL({.id = "overlap"});  // inside both zones of S
  sql += nodeSQL({.id = "nokommun", .lon = 13.1, .city = "'AHUS'", .kommun = "NULL", .state = "NULL"});
  sql += nodeSQL({.id = "nodesignation", .lon = 13.2, .city = "'BJUV'", .designation = "NULL", .state = "7"});
  sql += nodeSQL({.id = "emptykommun", .lon = 13.3, .city = "'CAROLI'", .kommun = "''", .state = "2"});
  sql += nodeSQL({.id = "boundary", .lon = 13.0, .city = "'DALBY'"});
  sql += nodeSQL({.id = "other", .lon = 15.5});
  sql += nodeSQL({.id = "oldzone", .lon = 17.5});
  ExecSQL(sql);
  // This node lies inside both zones of S, so only its backend keeps it out. It fills the same few
  // columns as the row in Failures, so letting it through would make the whole call fail.
  ExecSQL(
      "INSERT INTO cached_nodes (backend, backend_id, node_type, name, latitude, longitude, synced_at)"
      " VALUES ('telia', 't', 'connection', 'T', 55.5, 13.5, now())");

  auto got = TestStorage().GetCESAR2CatchmentAddresses(TestContext(), "S", 50, 0);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 4u);
  const CatchmentAddress& ahus = (*got)[0];
  EXPECT_EQ(ahus.Source, "cesar2");
  EXPECT_EQ(ahus.City, "AHUS");
  // Without a kommun the designation stands alone; "overlap" below has one and gets it in upper
  // case in front, "LUND 12:3". An empty kommun counts as a missing one.
  EXPECT_EQ(ahus.PropertyDesignation, "12:3");
  // A NULL state and the unlisted 7 both read as "unknown", while 0 gives "onnet" and 2 gives
  // "nearnet".
  EXPECT_EQ(ahus.ConnectionState, "unknown");
  EXPECT_EQ(ahus.Street, "Storgatan 1");
  EXPECT_EQ(ahus.PostalCode, "222 22");
  EXPECT_EQ(ahus.OrgID, "100");
  EXPECT_DOUBLE_EQ(ahus.Lat, 55.5);
  EXPECT_DOUBLE_EQ(ahus.Lon, 13.1);
  EXPECT_EQ(ahus.StreetNumber, "");
  EXPECT_EQ(ahus.PointID, "");
  EXPECT_FALSE(ahus.FiberAvailable.has_value());
  EXPECT_EQ((*got)[1].City, "BJUV");
  EXPECT_EQ((*got)[1].PropertyDesignation, "");
  EXPECT_EQ((*got)[1].ConnectionState, "unknown");
  EXPECT_EQ((*got)[2].City, "CAROLI");
  EXPECT_EQ((*got)[2].PropertyDesignation, "12:3");
  EXPECT_EQ((*got)[2].ConnectionState, "nearnet");
  EXPECT_EQ((*got)[3].City, "LUND");
  EXPECT_EQ((*got)[3].PropertyDesignation, "LUND 12:3");
  EXPECT_EQ((*got)[3].ConnectionState, "onnet");

  auto counts = TestStorage().GetCESAR2CatchmentCount(TestContext(), "S");
  ASSERT_TRUE(counts.has_value()) << counts.error().Message();
  // The total is 4, although "overlap" lies in two zones. State 0 and state 2 occur once each, and
  // the two unknown nodes appear in the total only.
  EXPECT_EQ(*counts, (CESAR2CatchmentCounts{4, 1, 1, 0}));

  // A station with no zones is not an error: the list is empty and the counts are those of a
  // default object.
  auto none = TestStorage().GetCESAR2CatchmentAddresses(TestContext(), "NOWHERE", 50, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto zero = TestStorage().GetCESAR2CatchmentCount(TestContext(), "NOWHERE");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, CESAR2CatchmentCounts{});
}

TEST_F(CatchmentQueriesTest, CESAR2PagesNeverSkipOrRepeat) {
  std::string sql = zoneSQL("S", 13.0, 55.0, 14.0, 56.0);
  // 23 nodes in one city and street, and 7 in another.
  for (int i = 0; i < 30; ++i) {
    // Longitudes run from 13.1 to 13.39, all inside the zone. City and street tie for 23 rows, so
    // pages of 4 stay consistent only if the query also sorts by something that tells the nodes
    // apart.
    sql += nodeSQL({.id = fmt::format("n{:02}", i), .lon = 13.1 + i * 0.01, .city = i < 23 ? "'LUND'" : "'AHUS'"});
  }
  ExecSQL(sql);
  std::set<std::string> seen;
  std::vector<std::string> cities;
  // Offsets 0 to 36 make ten pages: seven full ones, one with the last 2 nodes, and two empty ones
  // past the end.
  for (std::int64_t offset = 0; offset < 40; offset += 4) {
    auto got = TestStorage().GetCESAR2CatchmentAddresses(TestContext(), "S", 4, offset);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    for (const auto& a : *got) {
      // Each node has its own longitude.
      EXPECT_TRUE(seen.insert(fmt::format("{}", a.Lon)).second) << "repeated " << a.Lon;
      cities.push_back(a.City);
    }
  }
  EXPECT_EQ(seen.size(), 30u);
  EXPECT_TRUE(std::is_sorted(cities.begin(), cities.end()));

  // PostgreSQL rejects a negative LIMIT or OFFSET, so these must not reach it unchanged. A limit
  // of -1 gives no rows, and an offset of -3 still gives a full page.
  for (auto [limit, offset] : {std::pair<std::int64_t, std::int64_t>{-1, 0}, {4, -3}}) {
    auto got = TestStorage().GetCESAR2CatchmentAddresses(TestContext(), "S", limit, offset);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->size(), limit < 0 ? 0u : 4u);
  }
}

// City comes before street here but after it in the INSERT, and both are strings, so a swap would
// compile. An empty station becomes an unquoted NULL, and the id gives the point id, 3 becoming
// 'P3'.
std::string af34SQL(int id, const std::string& station, const std::string& city, const std::string& street,
                    const std::string& number, const std::string& entrance) {
  return fmt::format(
      "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, twf_o_node,"
      " source) VALUES ('{}', '{}', '{}', '{}', '222 22', 'P{}', {}, 'csv');",
      street, number, entrance, city, id, station.empty() ? "NULL" : "'" + station + "'");
}

TEST_F(CatchmentQueriesTest, BFFAddressesAndCounts) {
  std::string sql;
  sql += af34SQL(1, "S", "LUND", "STORGATAN", "14", "B");
  sql += af34SQL(2, "S", "LUND", "STORGATAN", "14", "");
  sql += af34SQL(3, "S", "AHUS", "BYGATAN", "1", "");
  sql += af34SQL(4, "OTHER", "LUND", "STORGATAN", "2", "");
  sql += af34SQL(5, "", "LUND", "STORGATAN", "3", "");
  ExecSQL(sql);

  auto got = TestStorage().GetBFFCatchmentAddresses(TestContext(), "S", 50, 0);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  // The whole object is compared, so the fields not set here must also keep their default values.
  CatchmentAddress first;
  first.Source = "bff";
  first.Street = "BYGATAN";
  first.StreetNumber = "1";
  first.City = "AHUS";
  first.PostalCode = "222 22";
  first.PointID = "P3";
  first.FiberAvailable = true;
  EXPECT_EQ((*got)[0], first);
  // Number and entrance are joined by a space, and an empty entrance leaves no trailing space.
  // Both rows share city, street and number, and entrance B is expected first.
  EXPECT_EQ((*got)[1].StreetNumber, "14 B");
  EXPECT_EQ((*got)[1].PointID, "P1");
  EXPECT_EQ((*got)[2].StreetNumber, "14");

  auto counts = TestStorage().GetBFFCatchmentCount(TestContext(), "S");
  ASSERT_TRUE(counts.has_value()) << counts.error().Message();
  EXPECT_EQ(*counts, (BFFCatchmentCounts{3, 3, 0}));
  auto zero = TestStorage().GetBFFCatchmentCount(TestContext(), "NOWHERE");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, BFFCatchmentCounts{});

  // Skipping two rows must land on the third row of the full list above, P2.
  auto page = TestStorage().GetBFFCatchmentAddresses(TestContext(), "S", 1, 2);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->size(), 1u);
  EXPECT_EQ((*page)[0].PointID, "P2");
}

TEST_F(CatchmentQueriesTest, BFFPagesNeverSkipOrRepeat) {
  // Street numbers differ but city and street are the same in all 25 rows. Pages of 3 end with a
  // single row at offset 24 and an empty page at 27.
  ExecSQL(
      "INSERT INTO telia_af34_cache (street, street_number, city, point_id, twf_o_node, source)"
      " SELECT 'STORGATAN', i::text, 'LUND', 'P' || i, 'S', 'csv' FROM generate_series(1, 25) AS i");
  std::set<std::string> seen;
  for (std::int64_t offset = 0; offset < 30; offset += 3) {
    auto got = TestStorage().GetBFFCatchmentAddresses(TestContext(), "S", 3, offset);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    for (const auto& a : *got) {
      EXPECT_TRUE(seen.insert(a.PointID).second) << "repeated " << a.PointID;
    }
  }
  EXPECT_EQ(seen.size(), 25u);
}

TEST_F(CatchmentQueriesTest, AllSummaries) {
  std::string sql = zoneSQL("S", 13.0, 55.0, 14.0, 56.0) + zoneSQL("S", 13.4, 55.4, 13.6, 55.6) +
                    zoneSQL("T", 15.0, 55.0, 16.0, 56.0);
  sql += nodeSQL({.id = "overlap", .state = "0"});
  sql += nodeSQL({.id = "s2", .lon = 13.1, .state = "1"});
  sql += nodeSQL({.id = "t1", .lon = 15.5, .state = "NULL"});
  // The first 20 rows go to S and the last 5 to a station that has no zone, so a summary must also
  // appear for stations known only from this table.
  for (int i = 0; i < 25; ++i) {
    sql += af34SQL(i, i < 20 ? "S" : "AF34ONLY", "LUND", "STORGATAN", std::to_string(i), "");
  }
  // A row without a station must not add a fourth entry to the map.
  sql += af34SQL(99, "", "LUND", "STORGATAN", "99", "");
  ExecSQL(sql);

  auto got = TestStorage().GetAllCatchmentSummaries(TestContext());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  // The join counts the overlapping node once per zone.
  EXPECT_EQ(got->at("S"), (BulkCatchmentSummary{"S", 3, 2, 0, 1, 20, 20, 0}));
  // The node of T has a NULL state, so it shows in the total and in none of the state counts.
  EXPECT_EQ(got->at("T"), (BulkCatchmentSummary{"T", 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(got->at("AF34ONLY"), (BulkCatchmentSummary{"AF34ONLY", 0, 0, 0, 0, 5, 5, 0}));

  // The single-station query counts the overlapping node once and gives 2, where the summary above
  // gives 3. The two totals agree only when a station's zones share no nodes.
  auto single = TestStorage().GetCESAR2CatchmentCount(TestContext(), "S");
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->Total, 2);
}

TEST_F(CatchmentQueriesTest, Failures) {
  // The node is matched by the query but lacks its organisation and address columns, so the error
  // comes from reading the row, as the "scan" prefix shows.
  ExecSQL(zoneSQL("S", 13.0, 55.0, 14.0, 56.0) +
          "INSERT INTO cached_nodes (backend, backend_id, node_type, name, latitude, longitude, synced_at)"
          " VALUES ('cesar2', 'noorg', 'connection', 'N', 55.5, 13.5, now())");
  auto scan = TestStorage().GetCESAR2CatchmentAddresses(TestContext(), "S", 10, 0);
  ASSERT_FALSE(scan.has_value());
  EXPECT_TRUE(scan.error().Message().starts_with("scan CESAR2 catchment address: ")) << scan.error().Message();

  // Each message is copied into a string, so it outlives the temporary result it came from. The
  // bulk call is expected to name its CESAR2 query, even though it also summarises the address
  // table.
  Storage& closed = testing::ClosedStorage();
  const auto ctx = TestContext();
  struct Case {
    std::string got;
    const char* want_prefix;
  } cases[] = {
      {closed.GetCESAR2CatchmentAddresses(ctx, "S", 1, 0).error().Message(), "get CESAR2 catchment addresses: "},
      {closed.GetCESAR2CatchmentCount(ctx, "S").error().Message(), "get CESAR2 catchment count: "},
      {closed.GetBFFCatchmentAddresses(ctx, "S", 1, 0).error().Message(), "get BFF catchment addresses: "},
      {closed.GetBFFCatchmentCount(ctx, "S").error().Message(), "get BFF catchment count: "},
      {closed.GetAllCatchmentSummaries(ctx).error().Message(), "get all CESAR2 catchment summaries: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    EXPECT_TRUE(c.got.starts_with(c.want_prefix)) << c.got;
  }
}

}  // namespace
}  // namespace korvane::storage
