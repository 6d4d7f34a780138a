// The shapefile import endpoint with the real import tool (tools/shapeimport in its
// environment) on deliveries as Telia sends them: members whose names differ in
// letter case, DBF column names cut to ten characters, the same delivery twice, and
// a run the server ends while one of the tool's statements waits on a lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>
#include <pqxx/connection>
#include <pqxx/nontransaction>
#include <pqxx/transaction>

#include "internal/server/handlers/shapefile_import/fmo_admin.hpp"
#include "internal/storage/storage.hpp"
#include "tests/handlers/fmo_admin_fixtures.hpp"
#include "tests/handlers/storage_suite.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Stockholm: 59.3302 N 18.0592 E is N 6580822 E 674032 in SWEREF 99 TM.
constexpr double kNorthing = 6580822;
constexpr double kEasting = 674032;
constexpr double kLat = 59.3302;
constexpr double kLon = 18.0592;

std::string importQueryValue(const std::string& sql) {
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  pqxx::nontransaction tx(conn);
  const pqxx::row row = tx.exec1(sql);
  return row[0].is_null() ? "" : row[0].as<std::string>();
}

class ShapeimportToolTest : public testing::StorageSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(testsupport::RealShapeimportVenv() + "/bin/python"))
        << "the import tool's environment is missing: run scripts/shapeimport-venv.sh (make does)";
    testsupport::TruncateTables({"fiber_areas", "fiber_area_import_batches"});
    char templ[] = "/tmp/shapeimport-tool-test-XXXXXX";
    work_ = ::mkdtemp(templ);
  }
  void TearDown() override { fs::remove_all(work_); }

  // A TWF zone around Stockholm as Telia delivers it: the columns under their
  // DBF-length names, the members in data/, with the .shp in upper case when asked.
  std::string zonesDelivery(bool upper_case_shp = true) {
    const std::string dir_name = "zones";
    const std::string dir = (work_ / dir_name).string();
    testsupport::WriteSquareShapefile(dir, "zones", kNorthing, kEasting, 500,
                                      {{"ZON_ID", "Z-17"},
                                       {"NAMN", "Zon Stockholm"},
                                       {"TILLHORAND", "STN-A"},
                                       {"OVERORDNAD", "STN-P"},
                                       {"ENGANGSNIV", "2"},
                                       {"MANADSNIVA", "3"},
                                       {"PRISKATEGORI", "B"},
                                       {"CONNECTIVITY_STATUS", "nearnet"}},
                                      true);
    if (upper_case_shp) {
      fs::rename(fs::path(dir) / "zones.shp", fs::path(dir) / "Zones.SHP");
    }
    return testsupport::MakeZip(testsupport::FilesAsEntries(dir, "data/"));
  }

  Response upload(const std::string& zip, const std::string& file_name, FMOAdminOptions options = {}) {
    Request r;
    r.method = "POST";
    r.headers.Set("Content-Type", testsupport::MultipartContentType());
    r.body = testsupport::MultipartBody({{"source_type", "telia_twf"}, {"file", zip, file_name}});
    r.client_gone = client_gone_;
    FMOAdminHandler h(storage_->DB(), testsupport::RealShapeimportVenv(), testsupport::TestDatabaseSettings(),
                      std::move(options));
    return h.ImportShapefile(r);
  }

  fs::path work_;
  std::function<bool()> client_gone_;
};

TEST_F(ShapeimportToolTest, AMixedCaseDeliveryWithDBFLengthNamesIsImportedUnderTheReadersKeys) {
  // Members as the archive holds them: Zones.SHP beside zones.shx, zones.dbf and
  // zones.prj, and the DBF's names cut to ten characters.
  const std::string zip = zonesDelivery();
  Response res = upload(zip, "TWF zoner 2025.zip");
  ASSERT_EQ(res.status, 200) << res.body;
  const json batch = json::parse(res.body)["data"]["batch"];
  EXPECT_EQ(batch["status"], "completed");
  EXPECT_EQ(batch["created_count"], 1);
  // The operator's file, not the server's temporary path.
  EXPECT_EQ(batch["source_file"], "TWF zoner 2025.zip");

  EXPECT_EQ(importQueryValue("SELECT (properties->>'priskategori') || '|' || (properties->>'connectivity_status')"
                             " || '|' || (properties ? 'priskatego')::text FROM fiber_areas"),
            "B|nearnet|false");
  auto zone = storage_->LookupTWFZone(core::Context::Background(), kLat, kLon);
  ASSERT_TRUE(zone.has_value()) << zone.error().Message();
  ASSERT_TRUE(zone->has_value());
  EXPECT_EQ((*zone)->ProviderAreaID, "Z-17");
  EXPECT_EQ((*zone)->Manadsniva, "3");
  EXPECT_EQ((*zone)->PriceCategory, "B");  // not the fallback to manadsniva
  EXPECT_EQ((*zone)->AccessPointStation, "STN-A");
}

TEST_F(ShapeimportToolTest, AnUnchangedAreaIsLeftAsItIs) {
  const std::string zip = zonesDelivery();
  ASSERT_EQ(upload(zip, "first.zip").status, 200);
  const std::string before =
      importQueryValue("SELECT string_agg(id || ':' || version || ':' || import_batch_id, ',') FROM fiber_areas");

  Response res = upload(zip, "second.zip");
  ASSERT_EQ(res.status, 200) << res.body;
  const json batch = json::parse(res.body)["data"]["batch"];
  EXPECT_EQ(batch["unchanged_count"], 1);
  EXPECT_EQ(batch["created_count"], 0);
  EXPECT_EQ(batch["updated_count"], 0);
  EXPECT_EQ(importQueryValue("SELECT string_agg(id || ':' || version || ':' || import_batch_id, ',') FROM fiber_areas"),
            before);
  EXPECT_EQ(importQueryValue("SELECT count(*) FROM fiber_areas WHERE NOT is_current"), "0");
}

TEST_F(ShapeimportToolTest, AToolEndedWhileAStatementWaitsMarksItsBatchFailedAndBlocksNothing) {
  const std::string zip = zonesDelivery(/*upper_case_shp=*/false);
  // Another session holds fiber_areas, so the tool's read of the current areas
  // waits inside libpq.
  pqxx::connection holder(testsupport::TestDatabase().ConnectionString());
  std::optional<pqxx::work> hold(std::in_place, holder);
  hold->exec0("LOCK TABLE fiber_areas IN ACCESS EXCLUSIVE MODE");

  // The client leaves once the tool waits on the lock; the grace period is long
  // enough that only a tool that can be interrupted there ends before SIGKILL.
  client_gone_ = [] {
    return importQueryValue(
               "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
               " AND query LIKE '%shapeimport_stage%'") != "0";
  };
  FMOAdminOptions options;
  options.tool_grace = 60s;
  Response res = upload(zip, "blocked.zip", options);
  client_gone_ = nullptr;
  EXPECT_EQ(res.status, 500);
  const std::string message = json::parse(res.body)["error"]["message"];
  EXPECT_TRUE(message.starts_with("import failed: client went away (exit status 1)\n")) << message;
  EXPECT_NE(message.find("shapeimport: terminated by signal 15"), std::string::npos) << message;
  EXPECT_EQ(importQueryValue("SELECT status || '|' || error_message FROM fiber_area_import_batches"),
            "failed|terminated by signal 15");

  hold->abort();
  hold.reset();
  Response next = upload(zip, "next.zip");
  EXPECT_EQ(next.status, 200) << next.body;
}

}  // namespace
}  // namespace korvane::handlers
