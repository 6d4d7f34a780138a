// The sync-side fibre-area writers and look-ups against the migrated database:
// what an upsert writes and what a conflict changes, geometry in two reference
// systems, z values, all-or-nothing bulk calls, and the point and price look-ups.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/storage/storage_fixture.hpp"
#include "tests/support/test_database.hpp"

#include <pqxx/pqxx>

namespace korvane::storage {
namespace {

using testing::TestContext;
using testing::TestPool;
using testing::TestStorage;
using testsupport::ExecSQL;

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

// Runs the SQL on its own leased connection, outside a transaction, so it sees only what the code
// under test has committed. Values come back in PostgreSQL's text form, where a boolean is "t" or
// "f". A failed lease throws, which fails the running test.
Rows query(const std::string& sql) {
  auto lease = TestPool().Acquire(TestContext());
  if (!lease) throw std::runtime_error(lease.error().Message());
  pqxx::nontransaction tx(lease->Connection());
  Rows out;
  for (const auto& row : tx.exec(sql)) {
    std::vector<Cell> cells;
    // NULL becomes an empty optional and stays distinct from an empty text. The tests rely on
    // this: a missing geometry is std::nullopt, while its hash is "".
    for (const auto& f : row) cells.push_back(f.is_null() ? Cell() : Cell(f.c_str()));
    out.push_back(std::move(cells));
  }
  return out;
}

// A square in SWEREF 99 TM around central Stockholm, 100 m a side.
const std::string kSquare3006 =
    R"({"type":"Polygon","coordinates":[[[674000,6580800],[674100,6580800],[674100,6580900],[674000,6580900],[674000,6580800]]]})";

// Builds a valid record whose name and backend id follow from the id. An empty geometry text means
// no geometry, and an SRID of 0 is read as SWEREF 99 TM, as the comparison with an explicit 3006
// below shows.
FiberAreaUpsert area(std::string id, std::string geometry = kSquare3006, int srid = 0) {
  FiberAreaUpsert a;
  a.SourceType = "cesar2_dark_fiber";
  a.Provider = "cesar2";
  // The id is moved from here, so the lines below read a.ProviderAreaID and not the parameter.
  a.ProviderAreaID = std::move(id);
  a.AreaType = "dark_fiber";
  a.Name = "Area " + a.ProviderAreaID;
  a.Properties = *ParseJSONObject(R"({"org_unit_id": "77", "b": {"z": 1, "y": 2}})");
  a.BackendID = a.ProviderAreaID;
  a.GeometryJSON = std::move(geometry);
  a.SourceSRID = srid;
  return a;
}

class FiberAreaWritesTest : public ::testing::Test {
 protected:
  // Many checks select from the whole table without a filter, so rows left by an earlier test
  // would break them.
  void SetUp() override { testsupport::TruncateTables({"fiber_areas", "price_list_items", "price_list_sections"}); }
};

TEST_F(FiberAreaWritesTest, InsertsCurrentVersionOneRows) {
  // The second record has neither geometry nor properties. Its properties are stored as a JSON
  // null, so jsonb_typeof gives the text "null" and not an SQL NULL.
  auto without = area("3001-2", "");
  without.Properties.reset();
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(TestContext(), {area("3001-1"), without}));
  // A Polygon goes in and a MultiPolygon in 4326 comes out. The hash has 64 characters with a
  // geometry and is empty, not NULL, without one.
  EXPECT_EQ(query("SELECT provider_area_id, source_type, area_type, name, backend_id, is_current, version,"
                  " geometry IS NULL, geometry_3d IS NULL, length(geometry_hash), jsonb_typeof(properties),"
                  " ST_GeometryType(geometry), ST_SRID(geometry), synced_at IS NOT NULL,"
                  " valid_from IS NOT NULL, valid_until IS NULL"
                  " FROM fiber_areas ORDER BY 1"),
            (Rows{{"3001-1", "cesar2_dark_fiber", "dark_fiber", "Area 3001-1", "3001-1", "t", "1", "f", "f", "64",
                   "object", "ST_MultiPolygon", "4326", "t", "t", "t"},
                  {"3001-2", "cesar2_dark_fiber", "dark_fiber", "Area 3001-2", "3001-2", "t", "1", "t", "t", "0",
                   "null", std::nullopt, std::nullopt, "t", "t", "t"}}));
  // Both rows carry the same synced_at, so rows written by one call can be recognised by it.
  EXPECT_EQ(query("SELECT count(DISTINCT synced_at) FROM fiber_areas"), (Rows{{"1"}}));
  EXPECT_EQ(query("SELECT geometry_hash = compute_geometry_hash(geometry) FROM fiber_areas"
                  " WHERE provider_area_id = '3001-1'"),
            (Rows{{"t"}}));

  // An empty list is a success and not an error.
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(TestContext(), {}));
}

// The same outline given in SWEREF 99 TM and in WGS84 lands in the same place.
TEST_F(FiberAreaWritesTest, TheSameGeometryInTwoReferenceSystemsAgrees) {
  // The database itself makes the WGS84 outline. Fifteen decimals keep the rounding of the text
  // far below the 1e-9 degrees allowed in the comparison.
  const auto wgs84 =
      query("SELECT ST_AsGeoJSON(ST_Transform(ST_SetSRID(ST_GeomFromGeoJSON('" + kSquare3006 + "'), 3006), 4326), 15)");
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(
      TestContext(), {area("sweref"), area("wgs84", *wgs84[0][0], 4326), area("explicit", kSquare3006, 3006)}));
  // The join pairs the "sweref" row with the two others. The distance is in degrees, and 1e-9 of a
  // degree is about a tenth of a millimetre on the ground.
  EXPECT_EQ(query("SELECT b.provider_area_id, ST_HausdorffDistance(a.geometry, b.geometry) < 1e-9"
                  " FROM fiber_areas a, fiber_areas b"
                  " WHERE a.provider_area_id = 'sweref' AND b.provider_area_id <> 'sweref' ORDER BY 1"),
            (Rows{{"explicit", "t"}, {"wgs84", "t"}}));
  // Near 59.33 N, 18.06 E, as the grid's own check point says.
  EXPECT_EQ(
      query("SELECT round(ST_Y(ST_Centroid(geometry))::numeric, 3), round(ST_X(ST_Centroid(geometry))::numeric, 3)"
            " FROM fiber_areas WHERE provider_area_id = 'sweref'"),
      (Rows{{"59.330", "18.060"}}));
}

TEST_F(FiberAreaWritesTest, ZValuesStayOnlyInTheThreeDimensionalColumn) {
  // Heights differ from corner to corner, so the 13 read below can only be the second point. The
  // ring's last point repeats the first, height included.
  const std::string with_z =
      R"({"type":"Polygon","coordinates":[[[674000,6580800,12],[674100,6580800,13],[674100,6580900,14],[674000,6580800,12]]]})";
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(TestContext(), {area("z", with_z)}));
  // ST_GeometryN and ST_PointN count from 1, so this reads the second corner of the first polygon.
  EXPECT_EQ(query("SELECT ST_NDims(geometry), ST_NDims(geometry_3d), ST_GeometryType(geometry_3d),"
                  " ST_Z(ST_PointN(ST_ExteriorRing(ST_GeometryN(geometry_3d, 1)), 2))"
                  " FROM fiber_areas"),
            (Rows{{"2", "3", "ST_MultiPolygon", "13"}}));
}

// A conflict changes properties, geometry, its hash, synced_at and updated_at;
// never the name, types, backend id, creation, validity or version.
TEST_F(FiberAreaWritesTest, AConflictChangesOnlyTheNamedColumns) {
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(TestContext(), {area("a")}));
  // Dates the row back to 2020. The later comparisons with 2020-01-02 then prove that updated_at
  // and synced_at were written again, and created_at and valid_from would show it if they were
  // overwritten with the current time.
  ExecSQL(
      "UPDATE fiber_areas SET created_at = '2020-01-01', updated_at = '2020-01-01', valid_from = '2020-01-01',"
      " synced_at = '2020-01-01'");
  const std::string kColumns =
      "id, source_type, area_type, name, backend_id, version, created_at::text, valid_from::text, is_current";
  // The id is among the kept columns, so a delete followed by an insert would be noticed as well
  // as a changed value.
  const auto kept = query("SELECT " + kColumns + " FROM fiber_areas");
  const auto old_hash = query("SELECT geometry_hash FROM fiber_areas");

  // This ring is a triangle of 4 points, counting the closing one, where the first square has 5.
  // ST_NPoints therefore tells the old outline from the new.
  auto changed = area(
      "a",
      R"({"type":"Polygon","coordinates":[[[674000,6580800],[674500,6580800],[674500,6581300],[674000,6580800]]]})");
  // These four fields differ from the stored row on purpose: if the conflict branch wrote one of
  // them, the comparison with the kept columns would fail.
  changed.SourceType = "cesar2_sales";
  changed.AreaType = "sales";
  changed.Name = "New name";
  changed.BackendID = "other";
  changed.Properties = *ParseJSONObject(R"({"org_unit_id": "77", "new": true})");
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(TestContext(), {changed}));

  EXPECT_EQ(query("SELECT " + kColumns + " FROM fiber_areas"), kept);
  EXPECT_EQ(query("SELECT properties->>'new', geometry_hash <> '" + *old_hash[0][0] +
                  "', geometry_hash = compute_geometry_hash(geometry), ST_NPoints(geometry_3d),"
                  " updated_at > '2020-01-02', synced_at > '2020-01-02' FROM fiber_areas"),
            (Rows{{"true", "t", "t", "4", "t", "t"}}));

  // Without geometry only properties, synced_at and updated_at change.
  auto no_geom = area("a", "");
  // The stored properties must equal this object exactly, which shows that they are replaced as a
  // whole and not merged with "org_unit_id" and "new" from the call before. The 4 points show that
  // the triangle survives a record without geometry.
  no_geom.Properties = *ParseJSONObject(R"({"third": 3})");
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(TestContext(), {no_geom}));
  EXPECT_EQ(query("SELECT properties::text, ST_NPoints(geometry), geometry_hash = compute_geometry_hash(geometry)"
                  " FROM fiber_areas"),
            (Rows{{R"({"third": 3})", "4", "t"}}));

  // A row that is not current is left alone: the upsert adds a current one.
  ExecSQL("UPDATE fiber_areas SET is_current = false");
  // With its only row no longer current, the same id meets no conflict and a second row is
  // inserted. Ordering by id puts the old row first.
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(TestContext(), {area("a")}));
  EXPECT_EQ(query("SELECT is_current, name FROM fiber_areas ORDER BY id"), (Rows{{"f", "Area a"}, {"t", "Area a"}}));
}

// The call is one unit: when the fifth record fails, the inserts and the update that came with it
// must leave no trace.
TEST_F(FiberAreaWritesTest, AFailingRecordRollsBackTheWholeCall) {
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(TestContext(), {area("stored")}));
  const auto before = query("SELECT provider_area_id, properties::text, synced_at::text FROM fiber_areas");
  auto stored_again = area("stored");
  stored_again.Properties = *ParseJSONObject(R"({"changed": 1})");
  // The list mixes a new area, an update of a stored one, a record without geometry and one in
  // another reference system before the broken record, so each of these has something to undo. The
  // fifth has a bare position where a ring of positions is needed, and the sixth is valid but
  // comes too late.
  std::vector<FiberAreaUpsert> list{area("1"),
                                    stored_again,
                                    area("3", "", 0),
                                    area("4", kSquare3006, 3021),
                                    area("5", R"({"type":"Polygon","coordinates":[[1,2]]})"),
                                    area("6")};
  auto st = TestStorage().BulkUpsertFiberAreas(TestContext(), list);
  ASSERT_FALSE(st.has_value());
  // Only the prefix is compared, as the rest of the message comes from below the writer. It has to
  // name the provider's area id, here 5.
  EXPECT_TRUE(st.error().Message().starts_with("upsert area 5 (with geometry): ")) << st.error().Message();
  // synced_at is compared too, so even a write that left the properties alone would be seen.
  EXPECT_EQ(query("SELECT provider_area_id, properties::text, synced_at::text FROM fiber_areas"), before);

  auto unreadable = area("7");
  // Building the object from raw members bypasses ParseJSONObject, which is how a text that is not
  // JSON gets into a record. The error then comes from writing out the properties.
  unreadable.Properties = JSONObject(JSONObject::Members{{"k", "{not json"}});
  auto marshal = TestStorage().BulkUpsertFiberAreas(TestContext(), {area("6"), unreadable});
  ASSERT_FALSE(marshal.has_value());
  EXPECT_TRUE(marshal.error().Message().starts_with("marshal properties for 7: ")) << marshal.error().Message();
  // The one row is "stored" from the start of the test. Area 6 was valid and stood before the
  // unreadable record, yet it is not stored.
  EXPECT_EQ(query("SELECT count(*) FROM fiber_areas"), (Rows{{"1"}}));
}

TEST_F(FiberAreaWritesTest, SeveralReferenceSystemsInOneCall) {
  // Six decimals of a metre in RT 90 are micrometres, well inside the tolerance of 1e-6 degrees,
  // roughly a decimetre, used below.
  const auto rt90 =
      query("SELECT ST_AsGeoJSON(ST_Transform(ST_SetSRID(ST_GeomFromGeoJSON('" + kSquare3006 + "'), 3006), 3021), 6)");
  // The systems alternate between default, 3021, 3006 and 3021 again, so a geometry read with its
  // neighbour's SRID would land elsewhere and fail the distance check.
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(
      TestContext(),
      {area("a"), area("b", *rt90[0][0], 3021), area("c", kSquare3006, 3006), area("d", *rt90[0][0], 3021)}));
  // The "a" row is joined with all rows, itself included, which gives 4 pairs. The maximum covers
  // the worst of them.
  EXPECT_EQ(query("SELECT count(*), max(ST_HausdorffDistance(f.geometry, g.geometry)) < 1e-6"
                  " FROM fiber_areas f, fiber_areas g WHERE g.provider_area_id = 'a'"),
            (Rows{{"4", "t"}}));
}

// Unlike the bulk upsert, which keeps a stored geometry when the record has none, the single
// upsert sets both geometry columns to NULL and the hash to an empty text. The version stays 1.
TEST_F(FiberAreaWritesTest, UpsertFiberAreaClearsAGeometryItIsNotGiven) {
  ASSERT_TRUE(TestStorage().UpsertFiberArea(TestContext(), area("a")));
  EXPECT_EQ(query("SELECT ST_GeometryType(geometry), length(geometry_hash) FROM fiber_areas"),
            (Rows{{"ST_MultiPolygon", "64"}}));
  ASSERT_TRUE(TestStorage().UpsertFiberArea(TestContext(), area("a", "")));
  EXPECT_EQ(query("SELECT geometry IS NULL, geometry_3d IS NULL, geometry_hash, version FROM fiber_areas"),
            (Rows{{"t", "t", "", "1"}}));

  auto bad = TestStorage().UpsertFiberArea(TestContext(), area("b", "{\"type\":\"nonsense\"}"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("upsert fiber area: ")) << bad.error().Message();
}

TEST_F(FiberAreaWritesTest, LookupFiberAreasAtAPoint) {
  // The three areas share one square, so location cannot tell them apart and only the columns
  // changed below decide what the look-up returns.
  ASSERT_TRUE(TestStorage().BulkUpsertFiberAreas(TestContext(), {area("sales-1"), area("dark-1"), area("gone")}));
  // "gone" is still marked current but its validity ended an hour ago, which must be enough to
  // leave it out. The green zone colour should give "onnet", and "dark-1" without that property
  // "unknown".
  ExecSQL(
      "UPDATE fiber_areas SET area_type = 'sales', properties = '{\"zone_color\": \"green\"}'"
      " WHERE provider_area_id = 'sales-1';"
      "UPDATE fiber_areas SET valid_until = now() - interval '1 hour' WHERE provider_area_id = 'gone';"
      "UPDATE fiber_areas SET name = NULL WHERE provider_area_id = 'dark-1'");
  // One row is enough, as the outlines are equal.
  const auto centre = query("SELECT ST_Y(ST_Centroid(geometry)), ST_X(ST_Centroid(geometry)) FROM fiber_areas LIMIT 1");
  // Latitude is passed first, then longitude, the reverse of the x, y order in the SQL.
  auto got = TestStorage().LookupFiberAreas(TestContext(), std::stod(*centre[0][0]), std::stod(*centre[0][1]));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  // "dark-1" was inserted after "sales-1" but comes first, so the result does not follow the order
  // of insertion.
  EXPECT_EQ((*got)[0].ProviderAreaID, "dark-1");
  // The NULL name arrives as an empty text.
  EXPECT_EQ((*got)[0].Name, "");
  EXPECT_EQ((*got)[0].Status, "unknown");
  EXPECT_EQ((*got)[1].ProviderAreaID, "sales-1");
  EXPECT_EQ((*got)[1].Status, "onnet");
  EXPECT_FALSE((*got)[1].ID.empty());

  // A point outside the areas is an empty success; only a failing database gives an error, as the
  // closed storage shows next.
  auto nowhere = TestStorage().LookupFiberAreas(TestContext(), 0, 0);
  ASSERT_TRUE(nowhere.has_value());
  EXPECT_TRUE(nowhere->empty());
  auto closed = testing::ClosedStorage().LookupFiberAreas(TestContext(), 0, 0);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().Message().starts_with("fiber area lookup failed: "));
}

TEST_F(FiberAreaWritesTest, LookupTWFAccessMRC) {
  // The three rows differ in contract length and fee category alone. Asking for 36 months must
  // give the recurring 250.5, not the 300 of the 12-month row or the one-time 999.
  ExecSQL(
      "INSERT INTO price_list_sections (id, section_code) VALUES (1, 'twf_access');"
      "INSERT INTO price_list_items (section_id, product_code, fee_category, price_category, offering,"
      " connection_type, contract_months, amount, item_name_sv, is_active) VALUES"
      " (1, 'twf', 'recurring', 'A', 'multi_user', 'first_fiber', 36, 250.5, 'x', true),"
      " (1, 'twf', 'recurring', 'A', 'multi_user', 'first_fiber', 12, 300, 'x', true),"
      " (1, 'twf', 'one_time', 'A', 'multi_user', 'first_fiber', 36, 999, 'x', true)");
  auto got = TestStorage().LookupTWFAccessMRC(TestContext(), "A", "multi_user", 36, "first_fiber");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, 250.5);
  // No row for 24 months gives 0 and no error, so a caller cannot tell a missing price from a
  // price of 0.
  auto none = TestStorage().LookupTWFAccessMRC(TestContext(), "A", "multi_user", 24, "first_fiber");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0);
  auto closed = testing::ClosedStorage().LookupTWFAccessMRC(TestContext(), "A", "multi_user", 24, "first_fiber");
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().Message().starts_with("lookup TWF MRC: "));
}

TEST_F(FiberAreaWritesTest, BeginTxCommitsAndRollsBack) {
  auto tx = TestStorage().BeginTx(TestContext());
  ASSERT_TRUE(tx.has_value()) << tx.error().Message();
  ASSERT_TRUE(tx->Exec("", "INSERT INTO price_list_sections (section_code) VALUES ($1)", {"kept"}));
  ASSERT_TRUE(tx->Commit());
  auto dropped = TestStorage().BeginTx(TestContext());
  ASSERT_TRUE(dropped.has_value());
  ASSERT_TRUE(dropped->Exec("", "INSERT INTO price_list_sections (section_code) VALUES ($1)", {"dropped"}));
  // The division by zero puts the PostgreSQL transaction in its failed state, and from then on it
  // can only be rolled back.
  EXPECT_FALSE(dropped->Exec("", "SELECT 1/0", {}).has_value());
  // PostgreSQL answers a COMMIT of a failed transaction with a rollback and no error of its own.
  // Commit has to turn that into kRolledBack, or the caller would believe "dropped" was stored.
  auto commit = dropped->Commit();
  ASSERT_FALSE(commit.has_value());
  EXPECT_TRUE(commit.error().Is(pool::kRolledBack));
  EXPECT_EQ(query("SELECT section_code FROM price_list_sections"), (Rows{{"kept"}}));
  auto closed = testing::ClosedStorage().BeginTx(TestContext());
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().Message().starts_with("begin tx: "));
}

}  // namespace
}  // namespace korvane::storage
