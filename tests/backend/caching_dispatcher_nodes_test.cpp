// SyncNodes against the migrated database: the column mapping, every owned column
// rewritten on each upsert, stale rows removed only for their own backend,
// organisation and type, batches and progress lines, all-or-nothing failures and
// repeated ids in one answer.
#include <string>

#include <gtest/gtest.h>

#include "tests/backend/cache_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace korvane::backend {
namespace {

using testing::CacheTest;
using testing::MakeNode;

class SyncNodesTest : public CacheTest {
 protected:
  // The stored columns of one node, as text.
  std::vector<testing::Cell> row(const std::string& id, const std::string& columns) {
    // The id goes into the SQL as it stands, so it must not contain a quote. The lookup ignores
    // backend and organisation, so an id has to be unique in the table for this to find one row.
    auto rows = Query("SELECT " + columns + " FROM cached_nodes WHERE backend_id = '" + id + "'");
    if (rows.size() != 1) {
      // The fatal assertions of the test library return without a value and cannot be used in a
      // function that returns one, so the failure is recorded and an empty row returned.
      ADD_FAILURE() << "rows for " << id << ": " << rows.size();
      return {};
    }
    return rows[0];
  }

  // n connection nodes "<prefix>-<i>".
  static std::vector<models::Node> nodes(const std::string& prefix, int n, const std::string& type = "connection") {
    std::vector<models::Node> out;
    out.reserve(n);
    // Numbers start at 1, so no node made here has the DpOid 0 that stands for an unnumbered one:
    // nodes("keep", 2) gives keep-0 with 1 and keep-1 with 2.
    for (int i = 0; i < n; ++i) out.push_back(MakeNode(prefix + "-" + std::to_string(i), type, i + 1));
    return out;
  }
};

TEST_F(SyncNodesTest, WritesTheColumnMapping) {
  models::Node full = MakeNode("2915-1", "connection", 1);
  full.DpSubtype = 7;
  full.ObjID = "OBJ-1";
  full.Northing = 6580822;
  full.Easting = 674032;
  full.ConnectionState = "nearnet";
  // Ethernet is left unset on purpose, and its column must read "f".
  full.Services = models::NodeServices{.DarkFiber = true, .WDM = true, .Pole = true};
  full.PropertyDesignation = "Umeå Haga 1:2";
  full.PropertyType = "house";
  full.Remark = "quote \" and \\ backslash";
  full.ClosestParentNode = "2915-9";
  // The second reference has no name; the stored JSON keeps the key with an empty string.
  full.NearestANodes = {{2915, 42, "A-node"}, {2916, 43, ""}};
  // County is empty inside an address that exists, so its column holds an empty string. A node
  // with no address at all gets NULL in its address columns, as the bare node shows.
  full.Address =
      models::Address{.Street = "Storgatan 1", .PostalCode = "903 26", .City = "Umeå", .County = "", .Country = "SE"};

  models::Node bare = MakeNode("2915-2", "connection", 2);
  // A position needs both coordinates. The raw northing is stored all the same, with easting 0,
  // while latitude and longitude stay NULL.
  bare.Northing = 6580822;  // easting 0: no position
  models::Node north_of_range = MakeNode("2915-3", "connection", 3);
  // With the easting of the full node, only the northing can be what rules out a position here.
  north_of_range.Northing = 7800000;
  north_of_range.Easting = 674032;

  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", {full, bare, north_of_range}));

  // The coordinates are rounded to four decimals so that small floating-point differences do not
  // fail the test. The JSON column is compared as text, so key order and spaces count.
  auto f = row("2915-1",
               "org_backend_id, node_type, dp_oid, dp_otype, dp_subtype, obj_id, connection_state,"
               " has_dark_fiber, has_ethernet, has_wdm, has_pole, property_designation, remark,"
               " closest_parent_node, nearest_a_nodes::text, street, postal_code, city, county, country,"
               " round(latitude::numeric, 4), round(longitude::numeric, 4), location IS NOT NULL, northing");
  EXPECT_EQ(f, (std::vector<testing::Cell>{"77",
                                           "connection",
                                           "1",
                                           "2915",
                                           "7",
                                           "OBJ-1",
                                           "2",
                                           "t",
                                           "f",
                                           "t",
                                           "t",
                                           "Umeå Haga 1:2",
                                           "quote \" and \\ backslash",
                                           "2915-9",
                                           R"([{"name": "A-node", "dp_oid": 42, "dp_otype": 2915}, )"
                                           R"({"name": "", "dp_oid": 43, "dp_otype": 2916}])",
                                           "Storgatan 1",
                                           "903 26",
                                           "Umeå",
                                           "",
                                           "SE",
                                           "59.3302",
                                           "18.0592",
                                           "t",
                                           "6580822"}));
  // The flags are never left open: without Services has_dark_fiber is "f", whereas the missing
  // texts, state and references are NULL.
  auto b = row("2915-2",
               "obj_id, connection_state, has_dark_fiber, nearest_a_nodes, street, city, latitude, longitude,"
               " northing, easting");
  EXPECT_EQ(b, (std::vector<testing::Cell>{std::nullopt, std::nullopt, "f", std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, std::nullopt, "6580822", "0"}));
  EXPECT_EQ(row("2915-3", "latitude, longitude"), (std::vector<testing::Cell>{std::nullopt, std::nullopt}));
}

TEST_F(SyncNodesTest, ConnectionStatesAreExactWords) {
  struct Case {
    const char* state;
    testing::Cell want;
  };
  // Case and spaces count, so "Onnet" and "on net" become -1 like other unknown words. An empty
  // state becomes NULL, which keeps "no state given" apart from "a state we do not know".
  const Case cases[] = {{"onnet", "0"},  {"offnet", "1"},  {"nearnet", "2"},
                        {"Onnet", "-1"}, {"on net", "-1"}, {"", std::nullopt}};
  std::vector<models::Node> list;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index in the id ties the stored row back to its case. All states go through one sync, so
    // numbers and NULL are mixed in the same list.
    list.push_back(MakeNode("s-" + std::to_string(i)));
    list.back().ConnectionState = cases[i].state;
  }
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", list));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].state);
    EXPECT_EQ(row("s-" + std::to_string(i), "connection_state")[0], cases[i].want);
  }
}

// A value the new fetch leaves out must not survive from the old one, whatever
// the other nodes of the batch carry; kommun belongs to the postal-code sync.
TEST_F(SyncNodesTest, EveryOwnedColumnIsRewrittenOnUpsert) {
  models::Node full = MakeNode("n-1");
  full.ObjID = "OBJ";
  full.ConnectionState = "onnet";
  full.Northing = 6580822;
  full.Easting = 674032;
  full.Services = models::NodeServices{.Ethernet = true};
  full.Remark = "old remark";
  full.NearestANodes = {{1, 2, "x"}};
  full.Address = models::Address{.Street = "Gatan 1", .City = "Lund"};
  models::Node other = MakeNode("n-2");
  // This node sends a remark and an ObjID in both syncs. An upsert that skipped the values a
  // single node lacks would leave "old remark" on n-1 although the batch writes that column.
  other.Remark = "the batch still carries a remark";
  other.ObjID = "OTHER";
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", {full, other}));
  // Set directly in the table, because these two columns are not written by SyncNodes; both must
  // come through the second sync unchanged.
  Query("UPDATE cached_nodes SET kommun = 'Lund', properties = '{\"k\": 1}' WHERE backend_id = 'n-1'");

  models::Node sparse = MakeNode("n-1");
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", {sparse, other}));
  // Cleared does not mean NULL everywhere: northing falls back to 0 and has_ethernet to "f", while
  // the texts, the state and the position become NULL.
  EXPECT_EQ(row("n-1",
                "obj_id, connection_state, latitude, northing, has_ethernet, remark, nearest_a_nodes, street,"
                " city, location, kommun, properties::text"),
            (std::vector<testing::Cell>{std::nullopt, std::nullopt, std::nullopt, "0", "f", std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt, "Lund", "{\"k\": 1}"}));
}

TEST_F(SyncNodesTest, StaleRowsGoOnlyForTheirOwnBackendOrganisationAndType) {
  auto first = nodes("keep", 2);
  for (auto& n : nodes("stale", 2)) first.push_back(n);
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", first));
  // The next three syncs differ from the first in one key each: type, organisation, backend. If
  // the stale delete ignored one of the three, that sync would already remove the rows written
  // before it.
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", nodes("asset", 1, "asset")));
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "88", nodes("other-org", 1)));
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "other", "77", nodes("other-backend", 1)));
  // keep-0 comes back with the same values later, so only its time can show that an unchanged node
  // is written again.
  const auto synced_before = Scalar("SELECT synced_at::text FROM cached_nodes WHERE backend_id = 'keep-0'");

  testsupport::LogCapture logs;
  // SyncNodes takes no type argument, so the type whose stale rows go is that of the nodes passed.
  // The two stale nodes are left out here, which gives "deleted":2 below.
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", nodes("keep", 2)));
  EXPECT_EQ(Query("SELECT backend_id FROM cached_nodes ORDER BY backend_id"),
            (testing::Rows{{"asset-0"}, {"keep-0"}, {"keep-1"}, {"other-backend-0"}, {"other-org-0"}}));
  EXPECT_NE(Scalar("SELECT synced_at::text FROM cached_nodes WHERE backend_id = 'keep-0'"), synced_before);
  // All rows of one sync carry the same time.
  EXPECT_EQ(Count("SELECT count(DISTINCT synced_at) FROM cached_nodes WHERE backend_id LIKE 'keep-%'"), 1);
  auto summary = logs.With("Synced nodes to cache (upsert)");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_NE(summary[0].find("\"deleted\":2"), std::string::npos) << summary[0];
  EXPECT_NE(summary[0].find("\"node_type\":\"connection\""), std::string::npos) << summary[0];

  // An empty fetch changes nothing, stale rows included.
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", {}));
  // Still keep-0, keep-1 and the three rows of the other keys. An empty answer is not taken to
  // mean that the supplier has no nodes left.
  EXPECT_EQ(Count("SELECT count(*) FROM cached_nodes"), 5);
}

TEST_F(SyncNodesTest, BatchesProgressAndChunkedStaleDeletes) {
  // Planted with one statement instead of a sync. None of these ids is in the fetch that follows,
  // so all 25000 are stale.
  Query(
      "INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, synced_at)"
      " SELECT 'cesar2', 'old-' || i, '77', 'connection', now() FROM generate_series(1, 25000) i");
  testsupport::LogCapture logs;
  // Batches hold 1500 nodes: ten full ones make 15000, and the one node left over makes the
  // eleventh. The progress line comes after batch 10, and the last batch adds none, so there is
  // exactly one.
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", nodes("new", 15001)));
  EXPECT_EQ(Count("SELECT count(*) FROM cached_nodes"), 15001);

  auto progress = logs.With("Node upsert progress");
  ASSERT_EQ(progress.size(), 1u);
  for (const char* field : {"\"batch\":10", "\"batches\":11", "\"upserted\":15000", "\"total\":15001"}) {
    EXPECT_NE(progress[0].find(field), std::string::npos) << field << " in " << progress[0];
  }
  auto summary = logs.With("Synced nodes to cache (upsert)");
  ASSERT_EQ(summary.size(), 1u);
  for (const char* field : {"\"count\":15001", "\"deleted\":25000", "\"batches\":11", "\"org_id\":\"77\""}) {
    EXPECT_NE(summary[0].find(field), std::string::npos) << field << " in " << summary[0];
  }

  testsupport::LogCapture one_batch;
  // Exactly one full batch, so the limit itself does not open a second one and there is no
  // progress to report. The other 13501 nodes of the earlier sync are stale now.
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", nodes("new", 1500)));
  EXPECT_TRUE(one_batch.With("Node upsert progress").empty());
}

// The third batch fails, once in our own checks before it is sent and once in the
// database: the first two batches and the stale delete leave no trace.
TEST_F(SyncNodesTest, AFailureInTheThirdBatchLeavesNothing) {
  struct Case {
    const char* name;
    // Changes one node of an otherwise valid list so that it fails in the way the case names.
    std::function<void(models::Node&)> spoil;
    std::string want;
  };
  const Case cases[] = {
      {"empty id", [](models::Node& n) { n.BackendID.clear(); },
       "upsert nodes to table \"cached_nodes\": ent: validator failed for field \"CachedNode.backend_id\": "
       "value is less than the required length"},
      {"refused by the database", [](models::Node& n) { n.Name = "refused"; },
       "upsert nodes to table \"cached_nodes\": new row for relation \"cached_nodes\" violates check "
       "constraint \"test_refused_name\""},
  };
  // Lets the database refuse a row that passes the checks made before sending.
  Query("ALTER TABLE cached_nodes ADD CONSTRAINT test_refused_name CHECK (name <> 'refused')");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", nodes("before", 3)));
    // The time is part of the snapshot, so a row rewritten with equal values would show as a
    // difference too.
    const auto before = Query("SELECT backend_id, name, synced_at::text FROM cached_nodes ORDER BY 1");

    auto list = nodes("new", 3200);
    // With this node in front the list has 3201 entries. It makes the first batch update an
    // existing row, while before-1 and before-2 are missing from the list and would be stale. So
    // an update, many inserts and a delete all have to be undone.
    list.insert(list.begin(), MakeNode("before-0"));
    list.front().Name = "renamed";
    // Batches end at 1500 and 3000, so index 3100 lies in the third, when two batches have already
    // been sent.
    c.spoil(list[3100]);
    auto st = cache_->SyncNodes(ctx_, "cesar2", "77", list);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(Query("SELECT backend_id, name, synced_at::text FROM cached_nodes ORDER BY 1"), before);
  }
  // Emptying a table does not remove its constraints, so the check has to be dropped here or it
  // would stay for later tests.
  Query("ALTER TABLE cached_nodes DROP CONSTRAINT test_refused_name");
}

// CESAR2 can list one node twice; the sync must not fail on it for ever.
TEST_F(SyncNodesTest, RepeatedIdsInOneAnswerKeepTheLast) {
  auto first = MakeNode("dup");
  first.Name = "first";
  auto last = MakeNode("dup");
  last.Name = "last";
  testsupport::LogCapture logs;
  // PostgreSQL rejects an upsert statement that reaches the same row twice, so repeats have to be
  // dropped before sending. The node between the two copies shows that they need not be
  // neighbours.
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", {first, MakeNode("single"), last}));
  EXPECT_EQ(Query("SELECT backend_id, name FROM cached_nodes ORDER BY 1"),
            (testing::Rows{{"dup", "last"}, {"single", "Node single"}}));
  auto warning = logs.With("Duplicate node ids in fetch, keeping the last of each");
  ASSERT_EQ(warning.size(), 1u);
  // The number counts the copies dropped, not the ids or the copies seen: two copies of "dup" give
  // 1.
  EXPECT_NE(warning[0].find("\"duplicates\":1"), std::string::npos) << warning[0];
}

TEST_F(SyncNodesTest, ReadsBackThroughTheCachedNodeReader) {
  models::Node n = MakeNode("r-1", "area", 5);
  n.ConnectionState = "offnet";
  n.Services = models::NodeServices{.Power = true};
  n.NearestANodes = {{2915, 9, "hub"}};
  n.Address =
      models::Address{.Street = "Gatan 2", .PostalCode = "22100", .City = "Lund", .County = "Skåne", .Country = "SE"};
  // Has no state, services or address, to show how missing values come back.
  models::Node stateless = MakeNode("r-2", "area", 6);
  ASSERT_TRUE(cache_->SyncNodes(ctx_, "cesar2", "77", {n, stateless}));

  auto got = cache_->GetCachedNodesByOrg(ctx_, "cesar2", "77");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  // The order of the reader's answer is not part of what is tested, so the nodes are sorted before
  // they are compared by position.
  std::sort(got->begin(), got->end(), [](const auto& a, const auto& b) { return a.BackendID < b.BackendID; });
  models::Node want = n;
  // The organisation id is passed to SyncNodes as an argument and is not set on the node, yet the
  // reader returns it as the supplier's id. Everything else must equal what was written, with
  // "offnet" turned into its number and back.
  want.Supplier.BackendID = "77";
  EXPECT_EQ((*got)[0], want);
  // A node stored without a state reads as unknown, not as onnet.
  EXPECT_EQ((*got)[1].ConnectionState, "unknown");
  // Flags are stored as false for a node without services, and the reader turns that back into no
  // value and not into a set of false flags.
  EXPECT_FALSE((*got)[1].Services.has_value());
  EXPECT_FALSE((*got)[1].Address.has_value());
}

}  // namespace
}  // namespace korvane::backend
