// One organisation synced end to end against the fake CESAR2 and the real
// database: what each stage writes, fatal and fetch errors, the strategies and
// the outcome recorded on the organisation's row.
#include <dirent.h>

#include <gtest/gtest.h>
#include <algorithm>

#include "tests/support/log_capture.hpp"
#include "tests/support/test_database.hpp"
#include "tests/sync/sync_fixture.hpp"

namespace korvane::sync::testing {
namespace {

using PipelineTest = SyncTest;

// The service takes this id as the string "57" while the fake's paths and bodies take the number,
// so a change here must be repeated in those literals and in the expected messages.
constexpr std::int64_t kOrg = 57;

// One call of the progress callback. The defaulted equality lets a whole sequence be compared at
// once, which checks order, count and wording together.
struct Step {
  int step;
  int total;
  std::string stage;
  bool operator==(const Step&) const = default;
};

// The threads of this process.
int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      // Skips "." and ".."; each remaining entry is one thread of the process, named by its id. If
      // the directory can't be opened, the count stays 0.
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// An organisation whose areas embed their products: two dark-fibre areas, a
// sales area, an ethernet area; no WDM areas for us (404); nodes of all four
// kinds; three products, one referenced twice.
void serveAreaEmbedded(FakeCESAR2& fake) {
  // Both areas refer to product 7, so the three references here name only two distinct products.
  // With the ethernet product below that makes three products to fetch.
  fake.Serve(AreasPath("dark-fiber", kOrg),
             AreasBody("dark-fiber", kOrg,
                       {{.dp_oid = 301, .name = "Centrum", .linked_meetme = {{2916, 401}}, .products = {{2950, 7}}},
                        {.dp_oid = 302, .name = "Hamnen", .linked_meetme = {}, .products = {{2950, 7}, {2950, 8}}}}));
  fake.Serve(AreasPath("sales", kOrg), AreasBody("sales", kOrg, {{.dp_oid = 303, .name = "Säljområde"}}));
  fake.Serve(
      AreasPath("ethernet", kOrg),
      AreasBody("ethernet", kOrg, {{.dp_oid = 304, .name = "Eth", .linked_meetme = {}, .products = {{2951, 9}}}}));
  fake.Serve(NodesPath("area", kOrg),
             NodesBody("area", kOrg, {{.dp_oid = 501, .name = "A1"}, {.dp_oid = 502, .name = "A2"}}));
  // The nearest lists hold one, two and no entries, which is where the three rows expected in
  // cached_node_nearest_links come from.
  fake.Serve(NodesPath("connection", kOrg),
             NodesBody("connection", kOrg,
                       {{.dp_oid = 601, .name = "C1", .nearest = {{2915, 501}}},
                        {.dp_oid = 602, .name = "C2", .nearest = {{2915, 501}, {2915, 502}}},
                        {.dp_oid = 603, .name = "C3"}}));
  fake.Serve(NodesPath("asset", kOrg), NodesBody("asset", kOrg, {{.dp_oid = 701, .name = "S1"}}));
  // The type must be given here, since a NodeSpec defaults to 2915 and area 301 links to this node
  // as 2916, 401.
  fake.Serve(NodesPath("meetme", kOrg), NodesBody("meetme", kOrg, {{.dp_oid = 401, .dp_otype = 2916, .name = "M1"}}));
  fake.Serve(ProductPath("dark-fiber", 7), ProductBody("dark-fiber", kOrg, {.dp_oid = 7, .name = "DF 7"}));
  fake.Serve(ProductPath("dark-fiber", 8), ProductBody("dark-fiber", kOrg, {.dp_oid = 8, .name = "DF 8"}));
  fake.Serve(ProductPath("ethernet", 9), ProductBody("ethernet", kOrg, {.dp_oid = 9, .name = "ETH 9"}));
}

// Runs the same sync twice on unchanged answers. The first run proves what is written, the second
// that existing rows are kept rather than replaced.
TEST_F(PipelineTest, AnOrganizationSyncsEndToEndAndAgainUnchangedWithUpdatesOnly) {
  serveAreaEmbedded(fake_);
  Track(kOrg, "Stadsnät Norr");
  std::vector<Step> steps;
  auto st =
      service_->SyncOrganizationWithProgress(ctx_, "cesar2", "57", [&](int step, int total, std::string_view stage) {
        // The stage name arrives as a view, so it is copied into the step before the callback
        // returns.
        steps.push_back({step, total, std::string(stage)});
      });
  ASSERT_TRUE(st) << st.error().Message();

  EXPECT_EQ(steps, (std::vector<Step>{{1, 7, "Fetching areas"},
                                      {2, 7, "Syncing area links"},
                                      {3, 7, "Fetching nodes"},
                                      {4, 7, "Syncing node links"},
                                      {5, 7, "Detecting product strategy"},
                                      {6, 7, "Fetching products"},
                                      {7, 7, "Finalizing"}}));
  // Two dark-fibre areas, one sales area and one ethernet area; the WDM kind answers 404 and adds
  // none.
  EXPECT_EQ(Count("SELECT count(*) FROM fiber_areas WHERE provider = 'cesar2'"), 4);
  // Only the first row by provider id is compared. That id joins object type and object id, so
  // area 301 of type 12 is "12-301". The fake sends projected coordinates in metres, while the
  // stored geometry must carry SRID 4326. The subquery is there to give that check a name.
  EXPECT_EQ(Query("SELECT source_type, provider_area_id, name, properties->>'org_unit_id', srid_ok FROM ("
                  "SELECT *, ST_SRID(geometry) = 4326 AS srid_ok FROM fiber_areas) f ORDER BY provider_area_id")
                .front(),
            (std::vector<Cell>{"cesar2_dark_fiber", "12-301", "Centrum", "57", "t"}));
  // Two area, three connection, one asset and one meetme node.
  EXPECT_EQ(Count("SELECT count(*) FROM cached_nodes WHERE backend = 'cesar2'"), 7);
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products"), 3);
  EXPECT_GT(Count("SELECT count(*) FROM cached_area_node_links"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM cached_node_nearest_links"), 3);
  auto row = Row(kOrg);
  EXPECT_TRUE(row.LastSyncedAt.has_value());
  EXPECT_EQ(row.LastSyncError, "");
  // The entity shows an unset error as an empty string, so only the raw column can prove that NULL
  // was stored.
  EXPECT_EQ(Scalar("SELECT last_sync_error IS NULL FROM tracked_organizations"), Cell("t"));
  EXPECT_EQ(row.ProductStrategy, "area_embedded");
  // Each referenced product was asked for once.
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/product/"), 3);

  // Taken before the second sync. Equal node ids afterwards mean rows were updated in place, not
  // deleted and inserted again.
  const Rows node_ids = Query("SELECT id, backend_id FROM cached_nodes ORDER BY id");
  // For areas the version is compared too, so a sync that finds nothing changed must not raise it.
  const Rows area_rows = Query("SELECT id, version::text FROM fiber_areas ORDER BY id");
  const auto first_synced = *row.LastSyncedAt;

  ASSERT_TRUE(service_->SyncOrganization(ctx_, "cesar2", "57"));
  EXPECT_EQ(Query("SELECT id, backend_id FROM cached_nodes ORDER BY id"), node_ids);
  EXPECT_EQ(Query("SELECT id, version::text FROM fiber_areas ORDER BY id"), area_rows);
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products"), 3);
  // Strictly later: a run that changes no data must still move the sync time forward.
  EXPECT_GT(*Row(kOrg).LastSyncedAt, first_synced);
}

// A refused write is fatal and ends the sync at its stage, unlike a failed fetch, which lets the
// other kinds go on. Ending early must not abandon fetches that are still under way.
TEST_F(PipelineTest, AFailingAreaWriteStopsBeforeNodesAndLeavesNoFetchRunning) {
  Track(kOrg, "Norr");
  // Goes first, because the last script for a path wins and the calls below replace some of its
  // answers.
  ServeEmpty(kOrg);
  // A geometry type the database does not know: the upsert is refused.
  fake_.Serve(
      AreasPath("dark-fiber", kOrg),
      R"({"dark_fiber_areas":[{"dark_fiber_area":{"dp_oid":301,"dp_otype":12,"obj_name":"Trasig","org_unit_id":57},)"
      R"("geometry_local":{"shape":{"type":"Nonsense","coordinates":[674000,6580800]}}}]})");
  // The other kinds are still in flight when the write fails.
  for (const char* kind : {"sales", "ethernet", "active-wdm"}) {
    // Two seconds leave ample time for the dark-fibre answer to arrive and its write to fail while
    // these three are pending.
    fake_.ServeSlow(AreasPath(kind, kOrg), AreasBody(kind, kOrg, {}), std::chrono::seconds(2));
  }
  // Measured after the scripting and just before the sync, so that a difference afterwards comes
  // from the sync. Equal counts right after it returns show that it waited for its slow fetches.
  const int threads_before = threadCount();
  auto st = service_->SyncOrganization(ctx_, "cesar2", "57");
  ASSERT_FALSE(st);
  // Only the start is compared, as the rest is the database's own wording.
  EXPECT_TRUE(st.error().Message().starts_with("failed to sync dark_fiber_areas to fiber_areas: "))
      << st.error().Message();
  EXPECT_EQ(threadCount(), threads_before);
  // No node path may be asked for, since nodes belong to a later stage; the area and meetme kinds
  // stand for all four.
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/area-nodes/"), 0);
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/meetme-nodes/"), 0);
  auto row = Row(kOrg);
  EXPECT_EQ(row.LastSyncError, st.error().Message());
  // The organisation had never synced before, so a failed run must leave the time empty.
  EXPECT_FALSE(row.LastSyncedAt.has_value());
}

// Stages are written one after another without a common rollback, so a failure in stage 6 leaves
// the areas, nodes and links of stages 1 to 4 in place.
TEST_F(PipelineTest, AFailingProductWriteKeepsTheEarlierStagesWrites) {
  serveAreaEmbedded(fake_);
  Track(kOrg, "Norr");
  // Product 7 is cached under another organisation: the product write fails.
  testsupport::ExecSQL(
      "INSERT INTO cached_products (backend, backend_id, org_backend_id, product_type, dp_oid, dp_otype, synced_at) "
      "VALUES ('cesar2', '2950-7', '99', 'dark_fiber', 7, 2950, now())");
  // The seeded row has the key "2950-7", type and object id of the product both dark-fibre areas
  // refer to, but belongs to organisation 99. Writing it for 57 must therefore fail.
  auto st = service_->SyncOrganization(ctx_, "cesar2", "57");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("failed to sync products: ")) << st.error().Message();
  // The same counts as after a full sync of this data, so nothing from the earlier stages was
  // lost.
  EXPECT_EQ(Count("SELECT count(*) FROM fiber_areas"), 4);
  EXPECT_EQ(Count("SELECT count(*) FROM cached_nodes"), 7);
  EXPECT_EQ(Count("SELECT count(*) FROM cached_node_nearest_links"), 3);
  auto row = Row(kOrg);
  // Stage 7 never ran: the strategy is not stored.
  EXPECT_EQ(row.ProductStrategy, "unknown");
  EXPECT_EQ(row.LastSyncError, st.error().Message());
  EXPECT_FALSE(row.LastSyncedAt.has_value());
}

// A fetch error of one kind is gathered, not fatal: the run finishes its stages and reports the
// error at the end.
TEST_F(PipelineTest, AFailedFetchIsRecordedAndTheOtherKindsStillSync) {
  Track(kOrg, "Norr");
  ServeEmpty(kOrg);
  fake_.Serve(AreasPath("dark-fiber", kOrg), AreasBody("dark-fiber", kOrg, {{.dp_oid = 301, .name = "A"}}));
  fake_.Serve(AreasPath("sales", kOrg), AreasBody("sales", kOrg, {{.dp_oid = 303, .name = "S"}}));
  // It has to be a status other than 404, which counts as having no data and not as an error.
  fake_.Fail(AreasPath("active-wdm", kOrg), 500);
  fake_.Serve(NodesPath("connection", kOrg), NodesBody("connection", kOrg, {{.dp_oid = 601, .name = "C"}}));
  auto st = service_->SyncOrganization(ctx_, "cesar2", "57");
  ASSERT_FALSE(st);
  // Compared in full, to fix the count, the organisation, the label of the failed kind and the
  // backend's text. The label is "wdm_areas", though the path says "active-wdm".
  EXPECT_EQ(st.error().Message(),
            "sync completed with 1 fetch error(s) for org 57: wdm_areas: [cesar2] BACKEND_ERROR: HTTP 500: upstream "
            "trouble");
  EXPECT_EQ(Count("SELECT count(*) FROM fiber_areas"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM cached_nodes"), 1);
  auto row = Row(kOrg);
  EXPECT_EQ(row.LastSyncError, st.error().Message());
  // Data was written, yet the run counts as failed, so no sync time is set.
  EXPECT_FALSE(row.LastSyncedAt.has_value());
}

// A 404 means there is nothing for this buyer, so a run made up of them alone succeeds.
TEST_F(PipelineTest, NothingForThisBuyerIsASuccessfulSyncWithEverythingSkipped) {
  testsupport::LogCapture logs;
  logging::Get().SetLevel(logging::Level::Debug);
  Track(kOrg, "Norr");
  // Seeds values that differ from the defaults. Otherwise a cleared error could not be told from
  // one never set, nor a kept strategy from an untouched one.
  ASSERT_TRUE(ent_->For<ent::TrackedOrganization>()
                  .Update()
                  .Where(ent::trackedorganization::BackendID.EQ("57"))
                  .Set(ent::trackedorganization::ProductStrategy, std::string("per_node"))
                  .Set(ent::trackedorganization::LastSyncError, std::string("old trouble"))
                  .Save(ctx_));
  // No route at all: every answer is 404.
  auto st = service_->SyncOrganization(ctx_, "cesar2", "57");
  // Restored before the outcome is asserted, because a failing ASSERT leaves the test at once and
  // would let later tests run at debug level.
  logging::Get().SetLevel(logging::Level::Info);
  ASSERT_TRUE(st) << st.error().Message();
  // Four area kinds and four node kinds, each asked once. With no areas and no nodes there is
  // nothing to ask products for.
  EXPECT_EQ(fake_.TotalCalls(), 8);
  auto row = Row(kOrg);
  EXPECT_TRUE(row.LastSyncedAt.has_value());
  EXPECT_EQ(row.LastSyncError, "");
  // "unknown" leaves the stored strategy alone.
  EXPECT_EQ(row.ProductStrategy, "per_node");
  auto done = logs.With("CESAR2 organization data synced");
  // Must be an ASSERT, as the loop below indexes the first entry.
  ASSERT_EQ(done.size(), 1u);
  for (const char* name : {"dark_fiber_areas", "sales_areas", "ethernet_areas", "wdm_areas", "area_nodes",
                           "connection_nodes", "asset_nodes", "meetme_nodes"}) {
    EXPECT_NE(done[0].find(name), std::string::npos) << name;
  }
  // One skip message for each of the eight fetches.
  EXPECT_EQ(logs.With("No data available (no buyer relationship)").size(), 8u);
}

// An empty answer is not taken as an order to delete. The first sync caches one node of each kind;
// the second gets an empty list for one kind and an error for the other.
TEST_F(PipelineTest, AnEmptyNodeKindKeepsItsCachedNodes) {
  Track(kOrg, "Norr");
  ServeEmpty(kOrg);
  fake_.Serve(NodesPath("area", kOrg), NodesBody("area", kOrg, {{.dp_oid = 501, .name = "A1"}}));
  fake_.Serve(NodesPath("connection", kOrg), NodesBody("connection", kOrg, {{.dp_oid = 601, .name = "C1"}}));
  ASSERT_TRUE(service_->SyncOrganization(ctx_, "cesar2", "57"));
  EXPECT_EQ(Count("SELECT count(*) FROM cached_nodes"), 2);
  fake_.Serve(NodesPath("connection", kOrg), NodesBody("connection", kOrg, {}));
  fake_.Fail(NodesPath("area", kOrg), 500);
  // The run fails because of the 500 on area nodes; the empty connection list would not fail it.
  ASSERT_FALSE(service_->SyncOrganization(ctx_, "cesar2", "57"));
  // Neither the empty kind nor the failed one is written: both stay.
  EXPECT_EQ(Count("SELECT count(*) FROM cached_nodes"), 2);
}

// Storage matters only for writing fiber_areas. Links and strategy are worked out from the fetched
// areas, so both must come out as they would with storage.
TEST_F(PipelineTest, WithoutStorageNoFiberAreaIsWrittenButAreasStillCount) {
  service_->SetStorage(nullptr);
  serveAreaEmbedded(fake_);
  Track(kOrg, "Norr");
  ASSERT_TRUE(service_->SyncOrganization(ctx_, "cesar2", "57"));
  EXPECT_EQ(Count("SELECT count(*) FROM fiber_areas"), 0);
  EXPECT_GT(Count("SELECT count(*) FROM cached_area_node_links"), 0);
  EXPECT_EQ(Row(kOrg).ProductStrategy, "area_embedded");
}

// Per node: meetme and area nodes, twelve connection nodes naming one foreign
// node as nearest access node (a hub).
void servePerNode(FakeCESAR2& fake) {
  // The areas exist but name no products, so the area_embedded strategy has nothing to work with
  // and the node-based one is chosen.
  for (const char* kind : {"dark-fiber", "sales", "ethernet", "active-wdm"}) {
    fake.Serve(AreasPath(kind, kOrg), AreasBody(kind, kOrg, {}));
  }
  fake.Serve(NodesPath("meetme", kOrg), NodesBody("meetme", kOrg, {{.dp_oid = 401, .dp_otype = 2916, .name = "M"}}));
  fake.Serve(NodesPath("area", kOrg), NodesBody("area", kOrg, {{.dp_oid = 501, .name = "A"}}));
  std::vector<NodeSpec> connections;
  for (int i = 0; i < 12; ++i) {
    // Twelve referrers exceed the ten needed for a hub. Node 900 of type 14 is in none of the
    // lists served here, which makes it foreign to the organisation.
    connections.push_back({.dp_oid = 600 + i, .name = "C", .nearest = {{14, 900}}});
  }
  fake.Serve(NodesPath("connection", kOrg), NodesBody("connection", kOrg, connections));
  fake.Serve(NodesPath("asset", kOrg), NodesBody("asset", kOrg, {}));
  // The meetme node, the area node and the hub each answer for one family only. The other six
  // combinations are left unscripted, so they give 404 and are skipped without an error.
  fake.Serve(ProductsAtNodePath("dark-fiber", 2916, 401),
             ProductsBody("dark-fiber", kOrg, {{.dp_oid = 1, .name = "P1"}}));
  fake.Serve(ProductsAtNodePath("ethernet", 2915, 501), ProductsBody("ethernet", kOrg, {{.dp_oid = 2, .name = "P2"}}));
  fake.Serve(ProductsAtNodePath("active-wdm", 14, 900),
             ProductsBody("active-wdm", kOrg, {{.dp_oid = 3, .name = "P3"}}));
}

// Checks that hubs found among the nearest references are both used for fetching and saved on the
// organisation's row.
TEST_F(PipelineTest, PerNodeOnAnActiveMarketFetchesAtNodesAndHubsAndStoresTheHubs) {
  servePerNode(fake_);
  Track(kOrg, "Norr", true, 24, /*active_market=*/true);
  ASSERT_TRUE(service_->SyncOrganization(ctx_, "cesar2", "57"));
  // Three calls at the meetme node, the area node and the hub.
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/product/"), 9);
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products"), 3);
  EXPECT_EQ(Row(kOrg).ProductStrategy, "per_node");
  // The column is compared as text, so key order and spacing are part of the expectation.
  EXPECT_EQ(Scalar("SELECT hub_node_overrides::text FROM tracked_organizations"),
            Cell(R"([{"dp_oid": 900, "dp_otype": 14}])"));
}

// The data is the same as in the active case and only the flag differs, so the market alone
// decides whether products are fetched.
TEST_F(PipelineTest, PerNodeOnAnInactiveMarketFetchesNothingButStoresTheStrategy) {
  servePerNode(fake_);
  Track(kOrg, "Norr", true, 24, /*active_market=*/false);
  ASSERT_TRUE(service_->SyncOrganization(ctx_, "cesar2", "57"));
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/product/"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products"), 0);
  EXPECT_EQ(Row(kOrg).ProductStrategy, "per_node");
  // No hub is stored, although the twelve connection nodes still name node 900.
  EXPECT_EQ(Scalar("SELECT hub_node_overrides::text FROM tracked_organizations"), Cell("[]"));
}

// Products are written only from a complete fetch, because a partial list can't tell a withdrawn
// product from one that could not be asked for.
TEST_F(PipelineTest, AFailingNodeProductFetchWritesNoProductOfTheOrganization) {
  servePerNode(fake_);
  Track(kOrg, "Norr", true, 24, /*active_market=*/true);
  ASSERT_TRUE(service_->SyncOrganization(ctx_, "cesar2", "57"));
  ASSERT_EQ(Count("SELECT count(*) FROM cached_products"), 3);

  // Product 2 vanishes from its node in the same run that fails elsewhere. Were the partial result
  // written as the full set, product 2 would be at stake; the final count of 3 shows it was kept.
  fake_.Serve(ProductsAtNodePath("ethernet", 2915, 501), ProductsBody("ethernet", kOrg, {}));
  fake_.Fail(ProductsAtNodePath("active-wdm", 2915, 501), 500);
  auto st = service_->SyncOrganization(ctx_, "cesar2", "57");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with(
      "sync completed with 1 fetch error(s) for org 57: products: 1 node product fetch(es) failed: "
      "wdm@dp_oid=501: "))
      << st.error().Message();
  // The earlier products stay as they were.
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products"), 3);
}

// Neither kind is a place where products are asked for, and the connection node names no nearest
// node, so no hub can arise either.
TEST_F(PipelineTest, OnlyConnectionAndAssetNodesLeaveTheStrategyUnknownAndUnstored) {
  Track(kOrg, "Norr");
  ServeEmpty(kOrg);
  fake_.Serve(NodesPath("connection", kOrg), NodesBody("connection", kOrg, {{.dp_oid = 601, .name = "C"}}));
  fake_.Serve(NodesPath("asset", kOrg), NodesBody("asset", kOrg, {{.dp_oid = 701, .name = "S"}}));
  ASSERT_TRUE(service_->SyncOrganization(ctx_, "cesar2", "57"));
  // With no meetme node, area node or hub there is no node to query.
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/product/"), 0);
  EXPECT_EQ(Row(kOrg).ProductStrategy, "unknown");
}

TEST_F(PipelineTest, AnUnsupportedBackendFailsWithoutAnyFetch) {
  // Registered on purpose, so the run fails on the backend and not because the organisation is
  // missing, and so there is a row to record the error on.
  ASSERT_TRUE(service_->RegisterOrganization(ctx_, "acme", "57", "Acme"));
  std::vector<int> steps;
  auto st = service_->SyncOrganizationWithProgress(ctx_, "acme", "57",
                                                   [&](int step, int, std::string_view) { steps.push_back(step); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "unsupported backend: acme");
  // The backend is checked before the first stage is announced, so a caller showing progress sees
  // none.
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(fake_.TotalCalls(), 0);
  EXPECT_EQ(Scalar("SELECT last_sync_error FROM tracked_organizations"), Cell("unsupported backend: acme"));
}

TEST_F(PipelineTest, AnUntrackedOrganizationIsNotFound) {
  // Here "404" is an organisation id that no test step has tracked, not a status.
  auto st = service_->SyncOrganization(ctx_, "cesar2", "404");
  ASSERT_FALSE(st);
  // The lookup's own error is kept behind the prefix, so the message tells a missing row from
  // another database failure.
  EXPECT_EQ(st.error().Message(), "organization not found: ent: tracked_organization not found");
  EXPECT_EQ(fake_.TotalCalls(), 0);
}

}  // namespace
}  // namespace korvane::sync::testing
