// The streamed exports against small fixtures in the real database: the bytes on
// the wire, and what a client sees of an export that is cut short.

#include <algorithm>
#include <cstring>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/storage/storage_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::storage {
namespace {

using testing::TestContext;
using testing::TestStorage;
using testsupport::ExecSQL;

// Both tables are emptied before each test. The expected bodies spell out row ids such as "1" and
// "2", so they hold only while ids count from 1 again in insertion order after the truncation.
class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TruncateTables({"fiber_areas", "network_nodes"}); }
};

// Gathers an export's chunks into one string. The sink captures this object by address, so the
// object must stay in place and outlive every call made through the sink.
struct Collected {
  std::string body;
  ByteSink Sink() {
    // Returning true tells the export to go on; the tests for a closed client use sinks of their
    // own that return false.
    return [this](std::string_view chunk) {
      body.append(chunk);
      return true;
    };
  }
};

// Source, provider, id and area type are put between quotes here, so a quote inside them must
// arrive doubled. Name, properties, geometry and valid_until are pasted as SQL expressions: text
// brings its own quotes, and NULL or now() - interval '1 day' work as they stand. The closing
// semicolon lets several results be joined into one script.
std::string areaSQL(const std::string& source, const std::string& provider, const std::string& id,
                    const std::string& area_type, const std::string& name, const std::string& properties,
                    const std::string& geometry, const std::string& valid_until = "NULL") {
  return fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, valid_until, is_current, created_at, updated_at, geometry) VALUES ('{}', '{}', '{}', '{}', {},"
      " 'h', {}, now(), {}, true, now(), now(), {});",
      source, provider, id, area_type, name, properties, valid_until, geometry);
}

// Longitude 13 to 14 and latitude 55 to 56. Queries take latitude first, so the point inside it is
// written {55.5, 13.5, ...}.
constexpr const char* kBox = "ST_MakeEnvelope(13, 55, 14, 56, 4326)";
// The ring as the exports print kBox: from the south-west corner north, then east, south and back
// to the start, with whole degrees printed without decimals.
constexpr const char* kBoxGeoJSON = R"({"type":"Polygon","coordinates":[[[13,55],[13,56],[14,56],[14,55],[13,55]]]})";

// With no rows an export still succeeds and writes a complete array, without the line break that
// precedes the bracket after a record.
TEST_F(ExportsTest, EmptyExportsAreEmptyArrays) {
  const auto ctx = TestContext();
  Collected a, c, z;
  // The query fields are latitude, longitude, radius in metres, source types and area types; empty
  // lists filter nothing.
  auto ra = TestStorage().StreamFiberAreas(ctx, {59, 18, 0, {}, {}}, a.Sink());
  auto rc = TestStorage().StreamCESAR2Areas(ctx, "", c.Sink());
  auto rz = TestStorage().StreamTWFZones(ctx, z.Sink());
  for (auto* r : {&ra, &rc, &rz}) {
    ASSERT_TRUE(r->status.has_value()) << r->status.error().Message();
    EXPECT_EQ(r->count, 0);
  }
  EXPECT_EQ(a.body, "[]");
  EXPECT_EQ(c.body, "[]");
  EXPECT_EQ(z.body, "[]");
}

// Five rows, of which organisation 7 owns two. The dark fibre row comes first although it was
// inserted second, so the export sorts by source and not by id. The 2913-4 row is expired and
// TWF-1 belongs to another provider.
TEST_F(ExportsTest, CESAR2AreaBytes) {
  ExecSQL(areaSQL("cesar2_sales", "cesar2", "2912-2", "sales", "NULL", R"('{"org_unit_id": "7", "zone_color": "red"}')",
                  "NULL") +
          areaSQL("cesar2_dark_fiber", "cesar2", "2913-1", "dark_fiber", "'Ett'",
                  R"('{"org_unit_id": "7", "engangsniv": 1, "note": "<b> & \u2028"}')", kBox) +
          areaSQL("cesar2_dark_fiber", "cesar2", "2913-3", "dark_fiber", "'Tre'", R"('{"org_unit_id": "8"}')", kBox) +
          areaSQL("cesar2_dark_fiber", "cesar2", "2913-4", "dark_fiber", "'Utgången'", "NULL", kBox,
                  "now() - interval '1 day'") +
          areaSQL("telia_twf", "telia", "TWF-1", "fixed_price", "'Zon'", "NULL", kBox));

  Collected out;
  auto res = TestStorage().StreamCESAR2Areas(TestContext(), "7", out.Sink());
  ASSERT_TRUE(res.status.has_value()) << res.status.error().Message();
  EXPECT_EQ(res.count, 2);
  EXPECT_EQ(out.body,
            "["
            R"({"id":"2","source":"cesar2_dark_fiber","area_type":"dark_fiber","provider_area_id":"2913-1",)"
            R"("name":"Ett","connectivity_status":"onnet","distance_meters":null,)"
            R"("properties":{"note":"\u003cb\u003e \u0026 \u2028","engangsniv":1,"org_unit_id":"7"},)"
            R"("geometry":)" +
                std::string(kBoxGeoJSON) +
                "}\n,"
                R"({"id":"1","source":"cesar2_sales","area_type":"sales","provider_area_id":"2912-2",)"
                R"("name":"","connectivity_status":"offnet","distance_meters":null,)"
                R"("properties":{"zone_color":"red","org_unit_id":"7"}})"
                "\n]");

  Collected all;
  // An empty organisation switches that filter off, which adds 2913-3 of organisation 8 to the two
  // records above.
  auto every = TestStorage().StreamCESAR2Areas(TestContext(), "", all.Sink());
  ASSERT_TRUE(every.status.has_value());
  EXPECT_EQ(every.count, 3);  // the expired area and the TWF zone are not CESAR2 exports
  EXPECT_NE(all.body.find(R"("properties":{"org_unit_id":"8"},"geometry")"), std::string::npos) << all.body;
}

TEST_F(ExportsTest, FiberAreaStreamMeasuresDistances) {
  ExecSQL(areaSQL("telia_twf", "telia", "TWF-1", "fixed_price", "'Zon'", "NULL", kBox) +
          areaSQL("telia_fmo", "telia", "FMO-1", "fmo", "'Fmo'", R"('{"engangsniv": "3"}')", kBox));
  Collected near;
  // The point lies inside both boxes and the source filter keeps only the second row. With a
  // radius of 1000 m the distance is measured, and from inside an area it is 0.
  auto res = TestStorage().StreamFiberAreas(TestContext(), {55.5, 13.5, 1000, {"telia_fmo"}, {}}, near.Sink());
  ASSERT_TRUE(res.status.has_value()) << res.status.error().Message();
  EXPECT_EQ(res.count, 1);
  EXPECT_EQ(near.body,
            "["
            R"({"id":"2","source":"telia_fmo","area_type":"fmo","provider_area_id":"FMO-1","name":"Fmo",)"
            R"("connectivity_status":"offnet","distance_meters":0,"properties":{"engangsniv":"3"},)"
            R"("geometry":)" +
                std::string(kBoxGeoJSON) + "}\n]");

  Collected inside;
  // Radius 0 asks which areas contain the point. Nothing is measured, so distance_meters is null
  // even though both boxes match. The TWF-1 row also shows that NULL properties are written as an
  // empty object and give the status "unknown".
  res = TestStorage().StreamFiberAreas(TestContext(), {55.5, 13.5, 0, {}, {}}, inside.Sink());
  ASSERT_TRUE(res.status.has_value());
  EXPECT_EQ(res.count, 2);
  EXPECT_NE(inside.body.find(R"("connectivity_status":"unknown","distance_meters":null,"properties":{},)"),
            std::string::npos)
      << inside.body;
}

TEST_F(ExportsTest, CallerTextReachesTheStatementAsData) {
  // Quotes, backslashes and wildcards in the filters are values, nothing else.
  ExecSQL(
      areaSQL("it''s \\ %", "telia", "ODD-1", "fixed_price", "'Udda'", "NULL", kBox) +
      areaSQL("it", "telia", "ODD-2", "fixed_price", "'Nej'", "NULL", kBox) +
      areaSQL("cesar2_dark_fiber", "cesar2", "2913-1", "dark_fiber", "'Ett'", R"('{"org_unit_id": "o'' \\"}')", kBox) +
      areaSQL("cesar2_dark_fiber", "cesar2", "2913-2", "dark_fiber", "'Två'", R"('{"org_unit_id": "o"}')", kBox));
  Collected odd;
  auto res =
      TestStorage().StreamFiberAreas(TestContext(), {55.5, 13.5, 300, {"it's \\ %"}, {"fixed_price"}}, odd.Sink());
  ASSERT_TRUE(res.status.has_value()) << res.status.error().Message();
  EXPECT_EQ(res.count, 1);
  EXPECT_NE(odd.body.find(R"("provider_area_id":"ODD-1")"), std::string::npos) << odd.body;

  Collected org;
  res = TestStorage().StreamCESAR2Areas(TestContext(), "o' \\", org.Sink());
  ASSERT_TRUE(res.status.has_value()) << res.status.error().Message();
  EXPECT_EQ(res.count, 1);
  EXPECT_NE(org.body.find(R"("provider_area_id":"2913-1")"), std::string::npos) << org.body;
}

// Lower-case hex of the little-endian WKB of ST_MakeEnvelope(x1, y1, x2, y2).
std::string boxWKBHex(double x1, double y1, double x2, double y2) {
  // Five points follow this header because a polygon ring repeats its first point at the end. That
  // makes 10 doubles, so 13 + 80 = 93 bytes and 186 hex digits.
  std::string bytes = {1, 3, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0};
  // The corners run south-west, north-west, north-east, south-east, the order ST_MakeEnvelope
  // uses; another starting corner would describe the same box with different bytes.
  for (double v : {x1, y1, x1, y2, x2, y2, x2, y1, x1, y1}) {
    char raw[8];
    // Copies the double in the host's byte order, so the result is little-endian only on a
    // little-endian machine.
    std::memcpy(raw, &v, 8);
    bytes.append(raw, 8);
  }
  std::string hex;
  // The loop variable is unsigned so that bytes from 0x80 up print as two hex digits and not as
  // negative numbers.
  for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
  return hex;
}

// Covers how a zone's station turns into its nodes. An A node with a parent reports the parent as
// o_node and itself as a_node. An A node without a parent reports itself as both. An O node, or a
// station not found in network_nodes, is its own o_node and has no a_node key.
TEST_F(ExportsTest, TWFZoneBytes) {
  // Builds a zone 0.25 degrees wide with its western edge at x. An empty station leaves tillhorand
  // out of the properties; name is an SQL expression, so NULL can be passed. The widths are exact
  // in binary, so the box and WKB values can be compared digit for digit.
  auto zone = [](const std::string& id, const std::string& station, const std::string& area_type,
                 const std::string& name, double x) {
    return areaSQL("telia_twf", "telia", id, area_type, name,
                   station.empty() ? "'{}'" : fmt::format("'{{\"tillhorand\": \"{}\"}}'", station),
                   fmt::format("ST_MakeEnvelope({}, 55, {}, 55.5, 4326)", x, x + 0.25));
  };
  ExecSQL(zone("z1", "A1", "offer", "'Norr'", 13) + zone("z2", "A1", "fixed_price", "'Syd'", 14) +
          zone("z3", "A1", "fixed_price", "NULL", 15) + zone("z4", "O1", "fixed_price", "'O-zon'", 16) +
          zone("z5", "A2", "fixed_price", "'Utan förälder'", 17) + zone("z6", "MISSING", "offer", "'Saknas'", 18) +
          zone("z7", "", "offer", "'Ingen station'", 19) + zone("z8", "A0", "fixed_price", "'Annan A'", 20) +
          "INSERT INTO network_nodes (station_id, has_presence, node_type, parent_station_id) VALUES"
          " ('A1', false, 'A', 'P'), ('A0', false, 'A', 'P'), ('O1', true, 'O', NULL), ('A2', false, 'A', NULL);");

  Collected out;
  auto res = TestStorage().StreamTWFZones(TestContext(), out.Sink());
  ASSERT_TRUE(res.status.has_value()) << res.status.error().Message();
  // Eight zones go in and seven come out: z7 names no station and is left out.
  EXPECT_EQ(res.count, 7);
  // Builds one expected record from the same x as its zone. An empty a removes the a_node key
  // completely, as for z4 and z6.
  auto rec = [](const std::string& name, const std::string& station, const std::string& o, const std::string& a,
                const std::string& type, double x) {
    return fmt::format(R"({{"zone_name":"{}","station_id":"{}","o_node":"{}",{}"area_type":"{}",)"
                       R"("bbox":[{},55,{},55.5],"geometry":"{}"}})",
                       name, station, o, a.empty() ? "" : fmt::format(R"("a_node":"{}",)", a), type, x, x + 0.25,
                       boxWKBHex(x, 55, x + 0.25, 55.5));
  };
  // O node, then A node, area type and name (the zone without a name last).
  const std::string want =
      "[" + rec("Utan förälder", "A2", "A2", "A2", "fixed_price", 17) + "\n," +
      rec("Saknas", "MISSING", "MISSING", "", "offer", 18) + "\n," + rec("O-zon", "O1", "O1", "", "fixed_price", 16) +
      "\n," + rec("Annan A", "A0", "P", "A0", "fixed_price", 20) + "\n," +
      rec("Syd", "A1", "P", "A1", "fixed_price", 14) + "\n," + rec("", "A1", "P", "A1", "fixed_price", 15) + "\n," +
      rec("Norr", "A1", "P", "A1", "offer", 13) + "\n]";
  EXPECT_EQ(out.body, want);
}

// Areas (or zones) heavy enough that every record fills output chunks of its own:
// large properties, and a jagged star of 4000 vertices that simplification keeps.
void insertHeavyRows(int n) {
  // The source telia_twf together with the provider cesar2 puts the same rows into all three
  // exports, and tillhorand gives each a station so that the zone export keeps it. The star's
  // radius alternates between 0.5 for even k and 0.45 for odd k, and the first point is added
  // again to close the ring.
  ExecSQL(fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, geometry)"
      " SELECT 'telia_twf', 'cesar2', 'H-' || i, 'fixed_price', 'Zon ' || i, 'h',"
      " jsonb_build_object('tillhorand', 'S' || i, 'pad', repeat('x', 100000)), now(), true, now(), now(),"
      " (SELECT ST_SetSRID(ST_MakePolygon(ST_AddPoint(line, ST_StartPoint(line))), 4326) FROM"
      "  (SELECT ST_MakeLine(ARRAY(SELECT ST_MakePoint(13 + i + (0.5 - 0.05 * (k % 2)) * cos(2 * pi() * k / 4000),"
      "   55 + (0.5 - 0.05 * (k % 2)) * sin(2 * pi() * k / 4000)) FROM generate_series(0, 3999) AS k)) AS line) l)"
      " FROM generate_series(1, {}) AS i",
      n));
}

// Works because a line break follows each record directly and the comma comes only with the next
// one: "[r1\n,r2\n]" holds two. Line breaks inside JSON text are escaped, so they never add to the
// count.
std::size_t completeRecords(const std::string& body) { return std::count(body.begin(), body.end(), '\n'); }

// A sink that returns false must end the export at once with kSinkClosed. The rows have to be
// large for this: if an export fitted into two chunks, the sink would never refuse and the export
// would succeed.
TEST_F(ExportsTest, ClientGoneStopsWithoutClosingBracket) {
  insertHeavyRows(6);
  using Stream = std::function<StreamResult(const core::Context&, const ByteSink&)>;
  struct Case {
    const char* name;
    Stream stream;
  } cases[] = {
      {"fibre areas",
       [](const core::Context& ctx, const ByteSink& s) {
         // With no point, radius or filters every current area qualifies, so all six rows are
         // candidates.
         return TestStorage().StreamFiberAreas(ctx, {0, 0, 0, {}, {}}, s);
       }},
      {"cesar2 areas",
       [](const core::Context& ctx, const ByteSink& s) { return TestStorage().StreamCESAR2Areas(ctx, "", s); }},
      {"twf zones", [](const core::Context& ctx, const ByteSink& s) { return TestStorage().StreamTWFZones(ctx, s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    int calls = 0;
    // The client reads two chunks and goes away.
    ByteSink sink = [&](std::string_view chunk) {
      // The refused third chunk is not added to the body, so the body holds exactly what the
      // client accepted.
      if (++calls > 2) {
        return false;
      }
      body.append(chunk);
      return true;
    };
    auto res = c.stream(TestContext(), sink);
    ASSERT_FALSE(res.status.has_value());
    EXPECT_TRUE(res.status.error().Is(kSinkClosed)) << res.status.error().Message();
    // Two accepted chunks and one refusal: the sink is not called again after it has returned
    // false, not even to close the array.
    EXPECT_EQ(calls, 3);
    // The count covers records that reached the client whole, not rows read from the database or
    // written into the refused chunk.
    EXPECT_EQ(static_cast<std::size_t>(res.count), completeRecords(body));
    EXPECT_LT(res.count, 6);
    EXPECT_EQ(body.find("]\n"), std::string::npos);
    EXPECT_NE(body.back(), ']');
  }
}

// Cancels from within the sink while rows are still being read. The sink keeps accepting chunks,
// so the error comes from the context and not from a closed sink.
TEST_F(ExportsTest, CancelledExportStopsWithoutClosingBracket) {
  insertHeavyRows(6);
  struct Case {
    const char* name;
    std::function<StreamResult(const core::Context&, const ByteSink&)> stream;
    const char* want_error;
  } cases[] = {
      {"fibre areas",
       [](const core::Context& ctx, const ByteSink& s) {
         return TestStorage().StreamFiberAreas(ctx, {0, 0, 0, {}, {}}, s);
       },
       "iterate fiber area rows: context canceled"},
      {"cesar2 areas",
       [](const core::Context& ctx, const ByteSink& s) { return TestStorage().StreamCESAR2Areas(ctx, "", s); },
       "iterate cesar2 area rows: context canceled"},
      // The zone export returns the iteration error as it is, and leaves its array
      // open like the other two.
      {"twf zones", [](const core::Context& ctx, const ByteSink& s) { return TestStorage().StreamTWFZones(ctx, s); },
       "context canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a context of its own, since a cancelled one would make the next export fail
    // before its first row.
    auto ctx = TestContext().WithCancel();
    std::string body;
    ByteSink sink = [&](std::string_view chunk) {
      body.append(chunk);
      // A chunk can end in the middle of a record, so the test looks at the whole body so far and
      // not at the number of calls. Later chunks may call Cancel again.
      if (completeRecords(body) >= 2) {
        ctx.Cancel();
      }
      return true;
    };
    auto res = c.stream(ctx, sink);
    ASSERT_FALSE(res.status.has_value());
    EXPECT_EQ(res.status.error().Message(), c.want_error);
    EXPECT_TRUE(res.status.error().Is(core::kCanceled));
    EXPECT_GE(res.count, 2);
    // Fewer than six proves that the cancellation took effect before the rows ran out.
    EXPECT_LT(res.count, 6);
    EXPECT_EQ(static_cast<std::size_t>(res.count), completeRecords(body));
    ASSERT_FALSE(body.empty());
    // The body stops right after a complete record: no half record, no comma and no bracket is
    // sent once the reading has failed.
    EXPECT_EQ(body.back(), '\n');
  }
}

// Areas whose properties carry `megabytes` of padding each: together far more
// than the socket buffers between server and client hold, so an export cut short
// cannot have received every row already.
void insertBulkyAreas(int n, int megabytes) {
  // The source is cesar2_dark_fiber, so these rows serve the area exports but not the zone export.
  // Organisation 7 lets them pass the filter used with them. The size is multiplied out by the
  // server: 4 megabytes give 4,194,304 characters a row.
  ExecSQL(fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, geometry)"
      " SELECT 'cesar2_dark_fiber', 'cesar2', 'B-' || i, 'dark_fiber', 'Stor ' || i, 'h',"
      " jsonb_build_object('org_unit_id', '7', 'pad', repeat('x', {} * 1024 * 1024)), now(), true, now(), now(), {}"
      " FROM generate_series(1, {}) AS i",
      megabytes, kBox, n));
}

TEST_F(ExportsTest, TerminatedSessionLeavesTheArrayOpen) {
  constexpr int kRows = 12;
  // Twelve rows of 4 MB make about 48 MB for each export.
  insertBulkyAreas(kRows, 4);
  struct Case {
    const char* name;
    std::function<StreamResult(const core::Context&, const ByteSink&)> stream;
    const char* want_prefix;
  } cases[] = {
      {"fibre areas",
       [](const core::Context& ctx, const ByteSink& s) {
         return TestStorage().StreamFiberAreas(ctx, {0, 0, 0, {}, {}}, s);
       },
       "iterate fiber area rows: "},
      {"cesar2 areas",
       [](const core::Context& ctx, const ByteSink& s) { return TestStorage().StreamCESAR2Areas(ctx, "7", s); },
       "iterate cesar2 area rows: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the number of records and the last character are kept, so the test does not hold the
    // whole export in memory.
    std::size_t records = 0;
    char last = 0;
    // -1 means that no session has been ended yet. It keeps the sink from ending sessions again on
    // later chunks and stays -1 if two records never arrive.
    int terminated = -1;
    ByteSink sink = [&](std::string_view chunk) {
      records += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
      // Needs a chunk with at least one character, since back() on an empty view is undefined.
      last = chunk.back();
      if (records >= 2 && terminated < 0) {
        terminated = testsupport::TerminateCopySessions();
      }
      return true;
    };
    auto res = c.stream(TestContext(), sink);
    // Exactly one session was copying: the export's own. Any other number would mean that the
    // break below was not caused as intended.
    ASSERT_EQ(terminated, 1);
    ASSERT_FALSE(res.status.has_value()) << "the export finished: " << res.count << " records";
    EXPECT_TRUE(res.status.error().Is(pool::kConnectionBroken)) << res.status.error().Message();
    EXPECT_TRUE(res.status.error().Message().starts_with(c.want_prefix)) << res.status.error().Message();
    // What was in flight when the session ended still arrives; every record
    // counted is complete, and the array stays open.
    EXPECT_GE(res.count, 2);
    EXPECT_LT(res.count, kRows);
    EXPECT_EQ(static_cast<std::size_t>(res.count), records);
    EXPECT_EQ(last, '\n');
  }
  // The pool replaces the ended session: the next export works.
  Collected after;
  // The filter matches nothing, so a short "[]" is enough to show that a working connection was
  // handed out.
  auto res = TestStorage().StreamCESAR2Areas(TestContext(), "no such org", after.Sink());
  ASSERT_TRUE(res.status.has_value()) << res.status.error().Message();
  EXPECT_EQ(after.body, "[]");
}

// If the statement itself fails, the sink receives nothing, not even the opening bracket, unlike
// the exports above that break off between rows.
TEST_F(ExportsTest, FailingStatementWritesNothing) {
  ExecSQL(areaSQL("telia_twf", "telia", "TWF-1", "fixed_price", "'Zon'", "NULL", kBox));
  // Cancelled before any use, so the statement fails at its start. The case below captures it by
  // reference, so it must outlive the table of cases.
  auto cancelled = TestContext().WithCancel();
  cancelled.Cancel();
  struct Case {
    const char* name;
    std::function<StreamResult(Collected&)> stream;
    const char* want_prefix;
  } cases[] = {
      {"fibre areas, invalid text",
       [](Collected& out) {
         // The byte 0xff never occurs in UTF-8, so this filter is not valid text.
         return TestStorage().StreamFiberAreas(TestContext(), {0, 0, 0, {"bad\xff"}, {}}, out.Sink());
       },
       "query fiber areas failed: "},
      {"fibre areas, cancelled",
       [&](Collected& out) {
         return TestStorage().StreamFiberAreas(cancelled, {0, 0, 0, {}, {}}, out.Sink());
       },
       "query fiber areas failed: context canceled"},
      {"cesar2 areas, invalid text",
       [](Collected& out) { return TestStorage().StreamCESAR2Areas(TestContext(), "bad\xff", out.Sink()); },
       "query cesar2 areas failed: "},
      // libpq would cut these at the NUL byte and match "telia_twf" and "7".
      {"fibre areas, NUL in a filter",
       [](Collected& out) {
         // The length is given because a plain literal would end at the NUL: 9 characters, the NUL
         // and the x make 11.
         return TestStorage().StreamFiberAreas(TestContext(), {0, 0, 0, {std::string("telia_twf\0x", 11)}, {}},
                                               out.Sink());
       },
       "query fiber areas failed: parameter $1 holds a NUL byte"},
      {"cesar2 areas, NUL in the organisation",
       [](Collected& out) {
         // Three bytes again by explicit length. The organisation is the second parameter of its
         // statement, hence $2 in the message.
         return TestStorage().StreamCESAR2Areas(TestContext(), std::string("7\0x", 3), out.Sink());
       },
       "query cesar2 areas failed: parameter $2 holds a NUL byte"},
      {"twf zones, closed pool",
       [](Collected& out) { return testing::ClosedStorage().StreamTWFZones(TestContext(), out.Sink()); },
       "query TWF zones: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collected out;
    auto res = c.stream(out);
    ASSERT_FALSE(res.status.has_value());
    EXPECT_TRUE(res.status.error().Message().starts_with(c.want_prefix)) << res.status.error().Message();
    EXPECT_EQ(res.count, 0);
    EXPECT_EQ(out.body, "");
  }
}

}  // namespace
}  // namespace korvane::storage
