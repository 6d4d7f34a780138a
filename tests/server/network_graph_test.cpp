/*
 * Checks how database rows and derived access points become a priced graph, and how the holder of
 * that graph replaces it on reload. The building tests work on rows in memory; the reload tests
 * use the test database and start from empty tables. A reload is judged by its result, by the
 * graph the holder then gives out and by the captured log lines. Closing the storage is how those
 * tests bring about a database failure, so it comes last in them.
 */
#include "internal/server/network_graph.hpp"

#include <gtest/gtest.h>

#include "internal/server/handlers/network/network_handler.hpp"
#include "tests/server/log_capture.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server {
namespace {

using testing::LogCapture;

// O1 has presence and O2 does not, so a path from O2 must use the one edge and pay its MRC of 100.
// The derived nodes below build on that price.
storage::NetworkGraphRows baseRows() {
  storage::NetworkGraphRows rows;
  rows.Nodes.push_back({.StationID = "O1", .HasPresence = true, .NodeType = "O", .Lat = 59, .Lon = 18});
  rows.Nodes.push_back({.StationID = "O2", .HasPresence = false, .NodeType = "O"});
  rows.Edges.push_back(
      {.SourceStation = "O1", .TargetStation = "O2", .Km = 3, .MRC = 100, .NRC = 10, .EdgeType = "fiber"});
  return rows;
}

TEST(BuildNetworkGraphTest, DerivedAccessPoints) {
  storage::TWFDerivedANodes derived;
  derived.AOMRC = 450;
  derived.Nodes = {
      {"A1", "O1", "B", 59.1, 18.1},  // joined, free transport
      {"A2", "O2", "b", 59.2, 18.2},  // joined, priced: only "B" is free
      {"O2", "O1", "A", 0, 0},        // already an imported station
      {"A3", "MISSING", "A", 0, 0},   // parent unknown
      {"A4", "A1", "C", 59.3, 18.3},  // parent derived earlier in the list
  };
  // A1, A2 and A4 are joined, O2 and A3 are skipped. That makes 2 + 3 = 5 nodes and, with one link
  // for each joined node, 1 + 3 = 4 edges.
  const BuiltGraph built = BuildNetworkGraph(baseRows(), &derived);
  const graph::Graph& g = built.graph;
  EXPECT_EQ(built.twf_anodes, 3);
  EXPECT_EQ(g.NodeCount(), 5u);
  EXPECT_EQ(g.EdgeCount(), 4u);
  ASSERT_NE(g.GetNode("A1"), nullptr);
  EXPECT_EQ(g.GetNode("A1")->NodeType, "A");
  EXPECT_EQ(g.GetNode("A1")->Provider, "telia_twf");
  EXPECT_EQ(g.GetNode("A1")->ParentStationID, "O1");
  EXPECT_FALSE(g.GetNode("A1")->HasPresence);
  // The derived entry for O2 says type A; the imported station wins and keeps its own type.
  EXPECT_EQ(g.GetNode("O2")->NodeType, "O");
  EXPECT_EQ(g.GetNode("A3"), nullptr);

  // The cheapest path to presence prices the A-O links.
  auto free_path = g.CheapestPathToPresence("A1", graph::kCostMRC);
  ASSERT_TRUE(free_path.has_value());
  // A1 reaches presence at O1 directly over its free link.
  EXPECT_EQ(free_path->TotalMRC, 0);
  auto priced = g.CheapestPathToPresence("A2", graph::kCostMRC);
  ASSERT_TRUE(priced.has_value());
  // A2 pays 450 for its link to O2, then 100 for the imported edge from O2 to O1.
  EXPECT_EQ(priced->TotalMRC, 450 + 100);
  auto chained = g.CheapestPathToPresence("A4", graph::kCostMRC);
  ASSERT_TRUE(chained.has_value());
  // A4 pays 450 to its parent A1, and the link from A1 to O1 adds 0. This needs A1 to be in the
  // graph before A4 is joined.
  EXPECT_EQ(chained->TotalMRC, 450);
}

TEST(BuildNetworkGraphTest, WithoutDerivedNodes) {
  const BuiltGraph built = BuildNetworkGraph(baseRows(), nullptr);
  EXPECT_EQ(built.twf_anodes, 0);
  EXPECT_EQ(built.graph.NodeCount(), 2u);
  EXPECT_EQ(built.graph.EdgeCount(), 1u);
}

class NetworkGraphReloadTest : public ::testing::Test {
 protected:
  // The price list tables are emptied along with the network ones: a leftover A-O price would
  // remove the warning about derived nodes that the first reload test counts.
  void SetUp() override {
    testsupport::TruncateTables({"network_edges", "network_nodes", "price_list_items", "price_list_sections"});
  }
  // GoogleTest makes a new fixture object for each test, so every test has a capture of its own
  // and can expect exact line counts.
  LogCapture logs_;
};

TEST_F(NetworkGraphReloadTest, EmptyThenLoadedThenKeptOnFailure) {
  auto storage = storage::Storage::New(testsupport::TestDatabaseSettings());
  ASSERT_TRUE(storage.has_value()) << storage.error().Message();
  // The level belongs to the logger of the whole process, so the test sets it back to Info at its
  // end.
  logging::Get().SetLevel(logging::Level::Debug);
  // The holder works through a pointer to the storage; being declared after it, the holder is
  // destroyed first.
  NetworkGraph holder(&*storage);

  // An empty table is no error, and no graph.
  EXPECT_TRUE(holder.reloadGraph().has_value());
  EXPECT_EQ(holder.getGraph(), nullptr);
  EXPECT_EQ(logs_.WithMessage("Network graph reload: no nodes in database").size(), 1u);

  // Edges refer to nodes by database id, so the insert looks the ids up by station. The join
  // narrows to the single pair X, Y and adds one edge.
  testsupport::ExecSQL(R"(
    INSERT INTO network_nodes (station_id, has_presence, node_type) VALUES ('X', true, 'O'), ('Y', false, 'O');
    INSERT INTO network_edges (source_id, target_id, km, mrc, nrc)
      SELECT s.id, t.id, 1, 2, 3 FROM network_nodes s, network_nodes t WHERE s.station_id = 'X' AND t.station_id = 'Y';)");
  EXPECT_TRUE(holder.reloadGraph().has_value());
  auto first = holder.getGraph();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->NodeCount(), 2u);
  // No active A-O price: the derived nodes are left out with a warning.
  EXPECT_EQ(logs_.WithMessage("Failed to load TWF-derived A-nodes (continuing without)").size(), 1u);
  auto loaded = logs_.WithMessage("Network graph reloaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]["nodes"], 2);
  EXPECT_EQ(loaded[0]["edges"], 1);
  EXPECT_EQ(loaded[0]["twf_anodes"], 0);

  testsupport::ExecSQL("INSERT INTO network_nodes (station_id, has_presence, node_type) VALUES ('Z', false, 'O')");
  // The provider is fetched before the reload and called after it. Seeing 3 nodes shows that it
  // looks up the current graph on each call rather than keeping the one it was made with.
  const auto provider = holder.getGraphProvider();
  EXPECT_TRUE(holder.reloadGraph().has_value());
  EXPECT_EQ(provider()->NodeCount(), 3u);
  // The earlier snapshot is untouched.
  EXPECT_EQ(first->NodeCount(), 2u);

  // A failing load keeps the graph in use.
  ASSERT_TRUE(storage->Close().has_value());
  const auto failed = holder.reloadGraph();
  ASSERT_FALSE(failed.has_value());
  // rfind with position 0 tests for a prefix; the text after it comes from the failure itself and
  // is not fixed here.
  EXPECT_EQ(failed.error().Message().rfind("query nodes: ", 0), 0u) << failed.error().Message();
  EXPECT_EQ(logs_.WithMessage("Failed to reload network graph").size(), 1u);
  EXPECT_EQ(holder.getGraph()->NodeCount(), 3u);
  logging::Get().SetLevel(logging::Level::Info);
}

// The reload endpoint over the server's reload: a database failure is reported and
// the graph in use stays; an empty table is no failure.
TEST_F(NetworkGraphReloadTest, ReloadEndpointReportsTheOutcome) {
  auto storage = storage::Storage::New(testsupport::TestDatabaseSettings());
  ASSERT_TRUE(storage.has_value()) << storage.error().Message();
  NetworkGraph holder(&*storage);
  handlers::NetworkHandler h(holder.getGraphProvider(), &*storage);
  // The handler gets the holder's own result, so a failed reload reaches the client as an error
  // instead of a stale success.
  h.SetReloadFunc([&holder] { return holder.reloadGraph(); });
  const auto reload = [&h] {
    handlers::Request r;
    handlers::Response res = h.ReloadGraph(r);
    return std::pair{res.status, nlohmann::json::parse(res.body)};
  };

  // Nothing in the database yet: reloaded, without counts.
  auto [status, body] = reload();
  EXPECT_EQ(status, 200);
  // The holder has no graph yet, so the answer has no node or edge counts to give.
  EXPECT_EQ(body["data"], nlohmann::json::parse(R"({"status":"reloaded"})"));

  testsupport::ExecSQL(R"(
    INSERT INTO network_nodes (station_id, has_presence, node_type) VALUES ('X', true, 'O'), ('Y', false, 'O');
    INSERT INTO network_edges (source_id, target_id, km, mrc, nrc)
      SELECT s.id, t.id, 1, 2, 3 FROM network_nodes s, network_nodes t WHERE s.station_id = 'X' AND t.station_id = 'Y';)");
  // status and body name the members of the first returned pair, so tie can assign each later
  // answer to them.
  std::tie(status, body) = reload();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["data"], nlohmann::json::parse(R"({"status":"reloaded","nodes":2,"edges":1})"));

  // An emptied table keeps the graph and still answers reloaded, with its counts.
  testsupport::TruncateTables({"network_edges", "network_nodes"});
  std::tie(status, body) = reload();
  EXPECT_EQ(status, 200);
  // The counts describe the graph in use, not the tables, which are empty at this point.
  EXPECT_EQ(body["data"], nlohmann::json::parse(R"({"status":"reloaded","nodes":2,"edges":1})"));

  // The database gone: the failure is the answer, and the graph stays in use.
  ASSERT_TRUE(storage->Close().has_value());
  std::tie(status, body) = reload();
  EXPECT_EQ(status, 500);
  const std::string message = body["error"]["message"];
  // The endpoint's own prefix stands in front of the holder's error, which starts with "query
  // nodes: ".
  EXPECT_TRUE(message.starts_with("graph reload failed: query nodes: ")) << message;
  EXPECT_EQ(body["error"]["code"], "API_ERROR");
  EXPECT_EQ(holder.getGraph()->NodeCount(), 2u);
  // Only the reload after Close may log a failure; the one on emptied tables must not.
  EXPECT_EQ(logs_.WithMessage("Failed to reload network graph").size(), 1u);
}

TEST_F(NetworkGraphReloadTest, PeriodicReloadAndStop) {
  auto storage = storage::Storage::New(testsupport::TestDatabaseSettings());
  ASSERT_TRUE(storage.has_value());
  NetworkGraph holder(&*storage);
  // Five milliseconds replace the hourly interval. The row goes in after the start and the tables
  // were empty before, so a graph can only come from a reload made while the timer runs.
  holder.StartHourly(std::chrono::milliseconds(5));
  testsupport::ExecSQL("INSERT INTO network_nodes (station_id, has_presence, node_type) VALUES ('P', true, 'O')");
  ASSERT_TRUE(testsupport::Eventually([&] { return holder.getGraph() != nullptr; }));
  holder.StopHourly();
  // Stopping again after the reloads have ended must return without harm.
  holder.StopHourly();
}

}  // namespace
}  // namespace korvane::server
