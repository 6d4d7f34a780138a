// Shapefile uploads through the assembled server over a socket, imported by the real
// tool (tools/shapeimport in its environment): a TWF price zone that the zone lookup
// then finds, and an FMO area. Also the key check and the upload cap of the route.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "internal/server/server.hpp"
#include "tests/handlers/fmo_admin_fixtures.hpp"
#include "tests/server/assembled_server.hpp"
#include "tests/server/raw_http.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RawConnection;

// Ends in CRLF so that further header lines can be appended to it as they are; the key has to
// match the one SetUp puts into config_.APIAuth.Keys.
constexpr const char* kImportKeyHeader = "X-API-Key: import-key\r\n";

// Stockholm: 59.3302 N 18.0592 E is N 6580822 E 674032 in SWEREF 99 TM.
constexpr double kNorthing = 6580822;
constexpr double kEasting = 674032;
constexpr double kLat = 59.3302;
constexpr double kLon = 18.0592;

// Gives each test a server with empty fiber area tables, one API key and the real import
// environment. Tests import over HTTP and check the outcome through storage_ or plain SQL; their
// input files are built under work_.
class ShapefileImportTest : public testing::AssembledServerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(testsupport::RealShapeimportVenv() + "/bin/python"))
        << "the import tool's environment is missing: run scripts/shapeimport-venv.sh (make does)";
    testsupport::TruncateTables({"fiber_areas", "fiber_area_import_batches"});
    AssembledServerTest::SetUp();
    // A fatal assertion inside the base SetUp returns only from that function, so it has to be
    // asked for here before a server is started on a half-built fixture.
    ASSERT_FALSE(HasFatalFailure());
    config_.Server.ShapeimportVenv = testsupport::RealShapeimportVenv();
    config_.APIAuth.Enabled = true;
    config_.APIAuth.Keys = {{"import-key", "operator"}};
    config_.Backends.CESAR2.Enabled = false;
    config_.Backends.Telia.Enabled = false;
    server_ = startServer();
    ASSERT_GT(server_->Port(), 0);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/shapefile-import-test-XXXXXX";
    work_ = ::mkdtemp(templ);
  }
  void TearDown() override {
    // SetUp may have stopped at its first check, before anything was started.
    AssembledServerTest::TearDown();
    if (!work_.empty()) fs::remove_all(work_);
  }

  // Returns the bytes of a zip holding a square around (y, x). Coordinates and half_side are in
  // metres when sweref is true and in degrees otherwise; y is the northing or latitude. The stem
  // also names the directory that is packed, so deliveries built in one test need different stems
  // to keep their files apart.
  std::string zipOf(const std::string& stem, double y, double x, double half_side,
                    const std::vector<std::pair<std::string, std::string>>& attributes, bool sweref) {
    const std::string dir = (work_ / stem).string();
    testsupport::WriteSquareShapefile(dir, stem, y, x, half_side, attributes, sweref);
    return testsupport::MakeZip(testsupport::FilesAsEntries(dir, "delivery/"));
  }

  static std::string uploadHeaders() {
    return std::string(kImportKeyHeader) + "Content-Type: " + testsupport::MultipartContentType() + "\r\n";
  }

  fs::path work_;
};

TEST_F(ShapefileImportTest, TWFZoneImportedAndFoundByTheZoneLookup) {
  // A half side of 500 gives N 6580322 to 6581322 and E 673532 to 674532 around the lookup point.
  // The attribute names stop at ten characters, the limit of a dBASE field name: ENGANGSNIV is
  // what arrives as Engangsniva below.
  const std::string zip = zipOf("zones", kNorthing, kEasting, 500,
                                {{"ZON_ID", "Z-17"},
                                 {"NAMN", "Zon Stockholm"},
                                 {"TILLHORAND", "STN-A"},
                                 {"OVERORDNAD", "STN-P"},
                                 {"ENGANGSNIV", "2"},
                                 {"MANADSNIVA", "B"}},
                                true);
  RawConnection c(server_->Port());
  auto res =
      c.Do("POST", "/api/v1/admin/fmo/import", uploadHeaders(),
           testsupport::MultipartBody(
               {{"source_type", "telia_twf"}, {"valid_from", "2025-01-01"}, {"file", zip, "Telia TWF zones.zip"}}));
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(res->status, 200) << res->body;
  const json batch = json::parse(res->body)["data"]["batch"];
  EXPECT_EQ(batch["status"], "completed");
  EXPECT_EQ(batch["source_type"], "telia_twf");
  EXPECT_EQ(batch["created_count"], 1);
  EXPECT_EQ(batch["total_records"], 1);
  EXPECT_EQ(batch["source_checksum"].get<std::string>().size(), 64u);

  // The file holds metres and the lookup takes degrees, so a hit also shows that the coordinates
  // were converted. The result has two layers: the outer one tells whether the query worked, the
  // inner one whether a zone covers the point.
  auto zone = storage_->LookupTWFZone(core::Context::Background(), kLat, kLon);
  ASSERT_TRUE(zone.has_value()) << zone.error().Message();
  ASSERT_TRUE(zone->has_value());
  EXPECT_EQ((*zone)->ProviderAreaID, "Z-17");
  EXPECT_EQ((*zone)->Name, "Zon Stockholm");
  EXPECT_EQ((*zone)->AccessPointStation, "STN-A");
  EXPECT_EQ((*zone)->Engangsniva, "2");
  EXPECT_EQ((*zone)->Manadsniva, "B");
  EXPECT_EQ((*zone)->PriceCategory, "B");
  // 2 km north lies outside the 1 km square.
  auto outside = storage_->LookupTWFZone(core::Context::Background(), kLat + 0.018, kLon);
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(outside->has_value());

  // The same connection goes on serving: the body was read to its end.
  auto again = c.Do("GET", "/api/v1/admin/fmo/batches?source_type=telia_twf", kImportKeyHeader);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(json::parse(again->body)["data"]["batches"].size(), 1u);

  // The same delivery again leaves the zone as it is.
  res = c.Do("POST", "/api/v1/admin/fmo/import", uploadHeaders(),
             testsupport::MultipartBody({{"source_type", "telia_twf"}, {"file", zip, "again.zip"}}));
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(res->status, 200) << res->body;
  // The file name differs and valid_from is left out this time, so neither makes an otherwise
  // equal zone count as changed.
  EXPECT_EQ(json::parse(res->body)["data"]["batch"]["unchanged_count"], 1);
  // A changed delivery replaces the zone: one current row, the old one retired;
  // and another, which meets a retired row of the same id under the unique key.
  for (const auto& [stem, name] : {std::pair{"zones2", "Zon Stockholm 2"}, std::pair{"zones3", "Zon Stockholm 3"}}) {
    const std::string changed =
        zipOf(stem, kNorthing, kEasting, 500, {{"ZON_ID", "Z-17"}, {"NAMN", name}, {"TILLHORAND", "STN-A"}}, true);
    res = c.Do("POST", "/api/v1/admin/fmo/import", uploadHeaders(),
               testsupport::MultipartBody({{"source_type", "telia_twf"}, {"file", changed, "changed.zip"}}));
    ASSERT_TRUE(res.has_value());
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(json::parse(res->body)["data"]["batch"]["updated_count"], 1);
  }
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  pqxx::nontransaction tx(conn);
  // An aggregate without GROUP BY yields exactly one row, which exec1 requires: it throws on any
  // other number.
  const auto row = tx.exec1(
      "SELECT count(*) FILTER (WHERE is_current), count(*) FILTER (WHERE NOT is_current),"
      " max(version) FILTER (WHERE is_current) FROM fiber_areas WHERE source_type = 'telia_twf'");
  // The first import makes version 1 and the two changed ones 2 and 3; the repeated delivery in
  // between must not add a version, or the last value would be 4. Of the two replaced rows just
  // one remains as retired.
  EXPECT_EQ(row[0].as<int>(), 1);
  EXPECT_EQ(row[1].as<int>(), 1);
  EXPECT_EQ(row[2].as<int>(), 3);
}

TEST_F(ShapefileImportTest, FailedImportLeavesAFailedBatchAndBlocksNothing) {
  const std::string bad = testsupport::MakeZip({{"zones.shp", "not a shapefile"}, {"zones.dbf", "nor this"}});
  RawConnection c(server_->Port());
  auto res = c.Do("POST", "/api/v1/admin/fmo/import", uploadHeaders(),
                  testsupport::MultipartBody({{"source_type", "telia_twf"}, {"file", bad, "bad.zip"}}));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 500);
  const std::string message = json::parse(res->body)["error"]["message"];
  // Only the start is fixed: the tool's exit status, then its own error line, whose wording after
  // the prefix is left open.
  EXPECT_TRUE(message.starts_with("import failed: exit status 1\nshapeimport: ")) << message;

  res = c.Do("GET", "/api/v1/admin/fmo/batches", kImportKeyHeader);
  ASSERT_TRUE(res.has_value());
  const json batches = json::parse(res->body)["data"]["batches"];
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]["status"], "failed");
  EXPECT_FALSE(batches[0]["error_message"].is_null());
  EXPECT_FALSE(batches[0]["completed_at"].is_null());

  // A failed run blocks nothing.
  const std::string good = zipOf("zones", kNorthing, kEasting, 500, {{"ZON_ID", "Z-1"}}, true);
  res = c.Do("POST", "/api/v1/admin/fmo/import", uploadHeaders(),
             testsupport::MultipartBody({{"source_type", "telia_twf"}, {"file", good, "good.zip"}}));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 200) << res->body;
}

TEST_F(ShapefileImportTest, FMOAreaImported) {
  // With sweref false the square is in degrees: latitude 59.3202 to 59.3402 and longitude 18.0492
  // to 18.0692.
  const std::string zip = zipOf("fmo", kLat, kLon, 0.01, {{"VILLAFIBER", "FMO-9"}, {"NAMN", "Villaområde"}}, false);
  RawConnection c(server_->Port());
  // The source type goes in the query string here and not in a form field; the route accepts both.
  auto res = c.Do("POST", "/api/v1/admin/fmo/import?source_type=telia_fmo", uploadHeaders(),
                  testsupport::MultipartBody({{"file", zip, "fmo.zip"}}));
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json::parse(res->body)["data"]["batch"]["source_type"], "telia_fmo");

  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  pqxx::nontransaction tx(conn);
  // ST_MakePoint takes x before y, so longitude comes first, the reverse of zipOf. With swapped
  // axes in the import the point would fall outside the geometry.
  const auto row = tx.exec1(
      "SELECT provider_area_id, area_type, name, is_current,"
      " ST_Contains(geometry, ST_SetSRID(ST_MakePoint(18.0592, 59.3302), 4326))"
      " FROM fiber_areas WHERE source_type = 'telia_fmo'");
  EXPECT_EQ(row[0].as<std::string>(), "FMO-9");
  EXPECT_EQ(row[1].as<std::string>(), "fmo");
  EXPECT_EQ(row[2].as<std::string>(), "Villaområde");
  EXPECT_TRUE(row[3].as<bool>());
  EXPECT_TRUE(row[4].as<bool>());
}

TEST_F(ShapefileImportTest, RoutesNeedTheKeyAndTheUploadIsCapped) {
  RawConnection c(server_->Port());
  auto res = c.Do("GET", "/api/v1/admin/fmo/batches");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 401);

  RawConnection d(server_->Port());
  // The body holds no parts at all, yet the answer is 401 and not a complaint about the form: the
  // key comes first.
  res = d.Do("POST", "/api/v1/admin/fmo/import", "Content-Type: multipart/form-data; boundary=x\r\n", "--x--\r\n");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 401);

  // Refused from the header alone: not one byte of the body is sent.
  RawConnection e(server_->Port());
  // The length is 2147483649, one byte over the cap. The shift is done in 64 bits because 2 << 30
  // does not fit a 32-bit int. The valid key gets the request past the 401.
  e.Send("POST", "/api/v1/admin/fmo/import",
         uploadHeaders() + "Content-Length: " + std::to_string((std::uint64_t{2} << 30) + 1) + "\r\n");
  res = e.Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(json::parse(res->body)["error"]["message"], "upload larger than 2 GiB");
}

}  // namespace
}  // namespace korvane::server
