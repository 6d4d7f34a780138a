// The fibre-area queries against small fixtures in the real database.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/core/stored_time.hpp"
#include "internal/storage/pool/parameters.hpp"
#include "tests/storage/storage_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::storage {
namespace {

using testing::TestContext;
using testing::TestStorage;
using testsupport::ExecSQL;

// Unless a test says otherwise, this is a current area without geometry or properties. The members
// marked SQL, and also valid_until and synced_at, are pasted as expressions and need their own
// quotes; the other strings are quoted by insert. Designated initialisers must follow the order of
// declaration, so geometry comes before valid_until.
struct Area {
  std::string source_type = "telia_twf";
  std::string provider = "telia";
  std::string area_id;
  std::string area_type = "fixed_price";
  std::string name = "NULL";        // SQL
  std::string properties = "NULL";  // SQL
  std::string geometry = "NULL";    // SQL
  std::string valid_until = "NULL";
  bool current = true;
  std::string synced_at = "now()";
};

// The one geometry expression fills both geometry and geometry_3d, which lets a test expect the
// two columns to read back equal.
void insert(const Area& a) {
  ExecSQL(fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, valid_until, is_current, created_at, updated_at, synced_at, geometry, geometry_3d)"
      " VALUES ('{}', '{}', '{}', '{}', {}, 'h', {}, now(), {}, {}, now(), now(), {}, {}, {})",
      a.source_type, a.provider, a.area_id, a.area_type, a.name, a.properties, a.valid_until,
      a.current ? "true" : "false", a.synced_at, a.geometry, a.geometry));
}

// A 0.01 degree square with its south-west corner at (lon, lat).
std::string square(double lon, double lat) {
  // square(18.0, 59.0) reaches to 18.01 and 59.01, so the point with longitude 18.005 and latitude
  // 59.005, used by most queries here, is its centre.
  return fmt::format("ST_MakeEnvelope({}, {}, {}, {}, 4326)", lon, lat, lon + 0.01, lat + 0.01);
}

// Keeps the order of the rows, so comparing the result checks sorting as well as selection.
std::vector<std::string> areaIDs(const std::vector<FiberAreaResult>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ProviderAreaID);
  return out;
}

// Totals and whole result lists are compared below, so a row left from another test would break
// them.
class FiberAreaQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TruncateTables({"fiber_areas"}); }
};

// One set of rows is queried in several ways. A row counts only if it is current and not past its
// valid_until: "expired" and "old" never appear, while "future", whose end lies a day ahead, does.
TEST_F(FiberAreaQueriesTest, QueryFiberAreasByRadius) {
  insert({.area_id = "home", .name = "'Hem'", .properties = R"('{"engangsniv": 2}')", .geometry = square(18.0, 59.0)});
  // 499 m east of the point (18.005, 59.005), measured from the edge nearest to it.
  insert({.source_type = "cesar2_dark_fiber",
          .provider = "cesar2",
          .area_id = "east",
          .area_type = "dark_fiber",
          .properties = R"('{"zone_color": "red"}')",
          .geometry = "(SELECT ST_Buffer(ST_Project(ST_SetSRID(ST_MakePoint(18.005, 59.005), 4326)::geography, 600,"
                      " radians(90))::geometry, 0.0001))"});
  // Six degrees of latitude north of the query point, so more than 600 km away. It tells a real
  // radius apart from the nationwide query.
  insert({.area_id = "far", .geometry = square(20.0, 65.0)});
  // Without a geometry this row can appear only when the query has no point and no radius.
  insert({.area_id = "nogeom", .properties = "'[1]'"});
  insert({.area_id = "expired", .geometry = square(18.0, 59.0), .valid_until = "now() - interval '1 day'"});
  insert({.area_id = "future", .geometry = square(18.0, 59.0), .valid_until = "now() + interval '1 day'"});
  insert({.area_id = "old", .geometry = square(18.0, 59.0), .current = false});

  // The query lists latitude, longitude, radius in metres, source types and area types. A radius
  // of 500000 is not measured: "far" is returned from beyond it and no distances are set, though a
  // row still needs a geometry. A measured radius puts the nearest first, so "east" moves behind
  // "home" and "future", which are at distance 0. A filter accepts any value in its list, and an
  // unknown one such as "x" does no harm.
  struct Case {
    const char* name;
    FiberAreaQuery query;
    std::vector<std::string> want;  // in result order
    bool distances;
  } cases[] = {
      // Source and area type order the rows; the row id breaks the remaining ties.
      {"nationwide", {59.005, 18.005, 500000, {}, {}}, {"east", "home", "far", "future"}, false},
      {"containment", {59.005, 18.005, 0, {}, {}}, {"home", "future"}, false},
      {"no point, no radius", {0, 0, 0, {}, {}}, {"east", "home", "far", "nogeom", "future"}, false},
      {"radius", {59.005, 18.005, 1000, {}, {}}, {"home", "future", "east"}, true},
      {"radius with source filter", {59.005, 18.005, 1000, {"cesar2_dark_fiber", "x"}, {}}, {"east"}, true},
      {"radius with area-type filter", {59.005, 18.005, 1000, {}, {"fixed_price"}}, {"home", "future"}, true},
      {"nothing near", {61.0, 15.0, 1000, {}, {}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = TestStorage().QueryFiberAreas(TestContext(), c.query);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(areaIDs(*got), c.want);
    for (const auto& a : *got) {
      // Distances are either set on all rows of a result or on none, depending on the query and
      // not on the row.
      EXPECT_EQ(a.DistanceM.has_value(), c.distances) << a.ProviderAreaID;
    }
  }
}

TEST_F(FiberAreaQueriesTest, QueryFiberAreasRecords) {
  insert({.area_id = "home",
          .name = "'Hem'",
          .properties = R"('{"engangsniv": 2, "t": "<"}')",
          .geometry = square(18.0, 59.0)});
  insert({.source_type = "cesar2_dark_fiber",
          .provider = "cesar2",
          .area_id = "2913-5",
          .area_type = "dark_fiber",
          .properties = "'\"text\"'",
          .geometry = square(18.0, 59.0)});
  // 499 m from the query point to the square's western edge.
  insert({.area_id = "near",
          .geometry = "(SELECT ST_MakeEnvelope(ST_X(p), 58.0, ST_X(p) + 0.01, 60.0, 4326) FROM (SELECT"
                      " ST_Project(ST_SetSRID(ST_MakePoint(17.5, 59.0), 4326)::geography, 499, radians(90))::geometry"
                      " AS p) q)"});

  // The point is inside "home" and "2913-5", which share a square, but well to the east of "near".
  // The cesar2 source sorts first, so the row inserted second is at index 0.
  auto got = TestStorage().QueryFiberAreas(TestContext(), {59.005, 18.005, 0, {}, {}});
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  const FiberAreaResult& c2 = (*got)[0];
  EXPECT_EQ(c2.ProviderAreaID, "2913-5");
  EXPECT_EQ(c2.Source, "cesar2_dark_fiber");
  EXPECT_EQ(c2.Name, "");
  EXPECT_TRUE(c2.Properties.empty());  // a JSON text is no object
  EXPECT_EQ(c2.ConnectivityStatus, "unknown");
  const FiberAreaResult& home = (*got)[1];
  EXPECT_FALSE(home.ID.empty());
  EXPECT_EQ(home.Name, "Hem");
  EXPECT_EQ(home.AreaType, "fixed_price");
  // Follows from engangsniv 2 in the properties; the area without usable properties above is
  // "unknown".
  EXPECT_EQ(home.ConnectivityStatus, "nearnet");
  // Properties are returned as decoded values, so < is the plain character here and not an escape.
  EXPECT_EQ(home.Properties.String("t"), "<");
  ASSERT_TRUE(home.Geometry.has_value());
  EXPECT_TRUE(home.Geometry->starts_with(R"({"type":"Polygon","coordinates":[[[18,59],)")) << *home.Geometry;

  // A radius of 500 m leaves one metre to spare for the edge at 499 m. The two squares at
  // longitude 18 are tens of kilometres away.
  auto near = TestStorage().QueryFiberAreas(TestContext(), {59.0, 17.5, 500, {}, {}});
  ASSERT_TRUE(near.has_value()) << near.error().Message();
  ASSERT_EQ(areaIDs(*near), std::vector<std::string>{"near"});
  ASSERT_TRUE((*near)[0].DistanceM.has_value());
  EXPECT_NEAR(*(*near)[0].DistanceM, 499, 1);
}

TEST_F(FiberAreaQueriesTest, ListFiberAreasPages) {
  // Rows 2913-000 to 2913-119, odd ones as cesar2_sales and even ones as cesar2_dark_fiber, 60 of
  // each. The first 30 belong to organisation 7 and the rest have NULL properties.
  ExecSQL(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, synced_at)"
      " SELECT CASE WHEN i % 2 = 1 THEN 'cesar2_sales' ELSE 'cesar2_dark_fiber' END, 'cesar2',"
      " '2913-' || lpad(i::text, 3, '0'), 'dark_fiber', 'h',"
      " CASE WHEN i < 30 THEN '{\"org_unit_id\": \"7\"}'::jsonb END, now(), true, now(), now(), now()"
      " FROM generate_series(0, 119) AS i");
  // The only current row of another provider: it raises the unfiltered total to 121. The next row
  // is not current and counts nowhere.
  insert({.area_id = "TWF-1"});
  insert({.provider = "cesar2", .area_id = "gone", .current = false});

  // The query lists provider, organisation, source types, area types, page and page size. Page 0
  // and size 0 fall back to the first page and 100 rows. Page 3 of 50 skips 100 rows: the 60 even
  // ones, then 40 odd ones, so it starts at 2 * 40 + 1 = 81. The total counts all matching rows,
  // whatever the page holds.
  struct Case {
    const char* name;
    FiberAreaListQuery query;
    std::int64_t want_total;
    std::size_t want_rows;
    std::string want_first;
  } cases[] = {
      {"defaults", {"cesar2", "", {}, {}, 0, 0}, 120, 100, "2913-000"},
      {"page 3 of 50", {"cesar2", "", {}, {}, 3, 50}, 120, 20, "2913-081"},
      {"organisation", {"cesar2", "7", {}, {}, 1, 100}, 30, 30, "2913-000"},
      {"source list", {"", "", {"cesar2_sales"}, {}, 1, 10}, 60, 10, "2913-001"},
      {"no provider filter", {"", "", {}, {}, 1, 1000}, 121, 121, "2913-000"},
      // A page far beyond the end is empty; its offset must not wrap around.
      {"huge page", {"cesar2", "", {}, {}, std::numeric_limits<std::int64_t>::max(), 100}, 120, 0, ""},
      {"huge page size", {"cesar2", "", {}, {}, 2, std::numeric_limits<std::int64_t>::max()}, 120, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = TestStorage().ListFiberAreas(TestContext(), c.query);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Total, c.want_total);
    // Must stop the test on a mismatch, since the next check reads the first row.
    ASSERT_EQ(got->Areas.size(), c.want_rows);
    // An empty want_first marks the pages that have no row to look at.
    if (!c.want_first.empty()) {
      EXPECT_EQ(got->Areas[0].ProviderAreaID, c.want_first);
    }
  }
}

// Paging runs a separate query for each page, so rows may move between pages unless the order is
// total.
TEST_F(FiberAreaQueriesTest, ListFiberAreasPagesNeverSkipOrRepeat) {
  // Equal in every documented order key: only the tie-breaker orders them.
  ExecSQL(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, geometry_hash, valid_from,"
      " is_current, created_at, updated_at, synced_at)"
      " SELECT 'telia_twf', 'p' || i, 'same', 'fixed_price', 'h', now(), true, now(), now(), now()"
      " FROM generate_series(1, 25) AS i");
  std::set<std::string> seen;
  std::vector<long> order;
  // 25 rows in pages of 3 make eight full pages and a ninth with a single row.
  for (std::int64_t page = 1; page <= 9; ++page) {
    auto got = TestStorage().ListFiberAreas(TestContext(), {"", "", {}, {}, page, 3});
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    for (const auto& a : got->Areas) {
      // insert reports false for an id already in the set, which means that an earlier page
      // returned the same row.
      EXPECT_TRUE(seen.insert(a.ID).second) << "repeated " << a.ID;
      order.push_back(std::stol(a.ID));
    }
  }
  // With no repeats, 25 different ids also mean that no row was skipped. The providers p1 to p25
  // would sort as text with p10 before p2, so the check below also shows that provider is not an
  // order key.
  EXPECT_EQ(seen.size(), 25u);
  // The tie-breaker is the row id as a number (9 before 10), not as text.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(FiberAreaQueriesTest, ListFiberAreasRecords) {
  insert({.source_type = "cesar2_dark_fiber",
          .provider = "cesar2",
          .area_id = "2913-1",
          .area_type = "dark_fiber",
          .name = "'Ett'",
          .properties = R"('{"org_unit_id": "7", "n": 1}')",
          .geometry = square(18, 59),
          .synced_at = "'2025-03-01 14:05:09.123456+00'"});
  // Its properties are an array and so hold no organisation. The first query filters it out; the
  // second includes it and meets its NULL synced_at.
  insert({.source_type = "cesar2_dark_fiber",
          .provider = "cesar2",
          .area_id = "2913-2",
          .area_type = "dark_fiber",
          .properties = "'[]'",
          .synced_at = "NULL"});
  auto got = TestStorage().ListFiberAreas(TestContext(), {"cesar2", "7", {}, {}, 1, 10});
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->Areas.size(), 1u);
  const FiberAreaRow& a = got->Areas[0];
  EXPECT_EQ(a.SourceType, "cesar2_dark_fiber");
  EXPECT_EQ(a.Name, "Ett");
  EXPECT_EQ(a.Properties.ToJSON(), R"({"n":1,"org_unit_id":"7"})");
  // 1740837909 seconds is 2025-03-01 14:05:09 UTC, and the remaining 123456 microseconds must
  // survive without rounding.
  EXPECT_EQ(a.SyncedAt.time_since_epoch(), std::chrono::microseconds(1740837909123456));
  ASSERT_TRUE(a.Geometry.has_value());
  ASSERT_TRUE(a.Geometry3D.has_value());
  EXPECT_EQ(*a.Geometry, *a.Geometry3D);

  // A NULL synced_at cannot be read: the list fails.
  auto bad = TestStorage().ListFiberAreas(TestContext(), {"cesar2", "", {}, {}, 1, 10});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("scan fiber area row: ")) << bad.error().Message();
}

// Stored instants the time type cannot hold read as the nearest instant it can
// (the zero time as itself) instead of wrapping around or failing the query.
TEST_F(FiberAreaQueriesTest, SyncedAtOutsideTheTimeType) {
  // Each case has a provider of its own, so filtering by provider picks out exactly its row. The
  // zero time is a special case: it is older than the year 1500, which reads as the earliest
  // instant, yet it stays itself.
  struct Case {
    const char* provider;
    const char* synced_at;
    core::TimePoint want;
  } cases[] = {
      {"p2300", "'2300-01-01T00:00:00Z'", core::kLatestStoredTime},
      {"p9999", "'9999-12-31T00:00:00Z'", core::kLatestStoredTime},
      {"pinf", "'infinity'", core::kLatestStoredTime},
      {"pneginf", "'-infinity'", core::kEarliestStoredTime},
      {"p1500", "'1500-06-01T00:00:00Z'", core::kEarliestStoredTime},
      {"pzero", "'0001-01-01T00:00:00Z'", core::kZeroTime},
  };
  // All rows are stored before any is read, because the list after the loops needs them together.
  for (const auto& c : cases) {
    insert({.provider = c.provider, .area_id = c.provider, .synced_at = c.synced_at});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    auto got = TestStorage().ListFiberAreas(TestContext(), {c.provider, "", {}, {}, 1, 10});
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    ASSERT_EQ(got->Areas.size(), 1u);
    EXPECT_EQ(got->Areas[0].SyncedAt, c.want);
    // The newest of a single row is that row, so the maximum must be limited in the same way as
    // the listed value.
    EXPECT_EQ(TestStorage().MaxFiberAreaSyncedAt(TestContext(), c.provider, ""), c.want);
  }
  // One page with all the extreme values at once: none of them makes the others unreadable.
  auto all = TestStorage().ListFiberAreas(TestContext(), {"", "", {}, {}, 1, 10});
  ASSERT_TRUE(all.has_value()) << all.error().Message();
  EXPECT_EQ(all->Areas.size(), std::size(cases));
}

// The newest synced_at is taken over current rows of a provider, optionally of one organisation.
// No rows, only NULLs and a failed query all look the same to the caller: there is no value.
TEST_F(FiberAreaQueriesTest, MaxFiberAreaSyncedAt) {
  insert({.provider = "cesar2",
          .area_id = "a",
          .properties = R"('{"org_unit_id": "7"}')",
          .synced_at = "'2025-03-01 10:00:00+00'"});
  insert({.provider = "cesar2",
          .area_id = "b",
          .properties = R"('{"org_unit_id": "7"}')",
          .synced_at = "'2025-03-02 10:00:00+00'"});
  // The only row of organisation 8, so its maximum is NULL. It must not disturb the result across
  // all organisations.
  insert({.provider = "cesar2", .area_id = "c", .properties = R"('{"org_unit_id": "8"}')", .synced_at = "NULL"});
  // Newest of all but not current: if it counted, the query across all organisations would return
  // 9 March instead of 2 March.
  insert({.provider = "cesar2",
          .area_id = "d",
          .properties = R"('{"org_unit_id": "9"}')",
          .current = false,
          .synced_at = "'2025-03-09 10:00:00+00'"});
  using std::chrono::sys_days;
  using namespace std::chrono;
  auto newest = TestStorage().MaxFiberAreaSyncedAt(TestContext(), "cesar2", "7");
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(*newest, sys_days(2025y / March / 2) + 10h);
  // An empty organisation looks at all of them and still finds row "b".
  EXPECT_EQ(TestStorage().MaxFiberAreaSyncedAt(TestContext(), "cesar2", ""), sys_days(2025y / March / 2) + 10h);
  EXPECT_FALSE(TestStorage().MaxFiberAreaSyncedAt(TestContext(), "cesar2", "8").has_value());
  EXPECT_FALSE(TestStorage().MaxFiberAreaSyncedAt(TestContext(), "cesar2", "9").has_value());
  EXPECT_FALSE(TestStorage().MaxFiberAreaSyncedAt(TestContext(), "telia", "").has_value());
  // A closed pool gives no error here, only a missing value, unlike the list and query calls.
  EXPECT_FALSE(testing::ClosedStorage().MaxFiberAreaSyncedAt(TestContext(), "cesar2", "7").has_value());
}

TEST_F(FiberAreaQueriesTest, Failures) {
  Storage& closed = testing::ClosedStorage();
  auto q = closed.QueryFiberAreas(TestContext(), {});
  ASSERT_FALSE(q.has_value());
  EXPECT_TRUE(q.error().Message().starts_with("query fiber areas failed: ")) << q.error().Message();
  // The list counts matching rows before it reads a page, so a failing connection shows up in the
  // message for the count.
  auto l = closed.ListFiberAreas(TestContext(), {});
  ASSERT_FALSE(l.has_value());
  EXPECT_TRUE(l.error().Message().starts_with("count fiber areas: ")) << l.error().Message();

  // libpq would cut a value at a NUL byte and match "cesar2": refused unsent.
  insert({.provider = "cesar2", .area_id = "a", .geometry = square(18, 59)});
  // Built with an explicit length to keep what follows the NUL: six characters, the NUL and the x.
  const std::string nul("cesar2\0x", 8);
  auto listed = TestStorage().ListFiberAreas(TestContext(), {nul, "", {}, {}, 1, 10});
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().Is(pool::kNULByte));
  EXPECT_EQ(listed.error().Message(), "count fiber areas: parameter $1 holds a NUL byte");
  // The bad value is the second in the source list and is reported as $4, so a NUL is found in any
  // place of the list and not just in the first.
  auto queried = TestStorage().QueryFiberAreas(TestContext(), {59.005, 18.005, 0, {"telia_twf", nul}, {}});
  ASSERT_FALSE(queried.has_value());
  EXPECT_EQ(queried.error().Message(), "query fiber areas failed: parameter $4 holds a NUL byte");
  // The same refusal, but this call reports it only as a missing value.
  EXPECT_FALSE(TestStorage().MaxFiberAreaSyncedAt(TestContext(), nul, "").has_value());
}

}  // namespace
}  // namespace korvane::storage
