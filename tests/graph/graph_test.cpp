// Building and reading the graph: replacement rules, transit ids, counts and the
// link listing.

#include "internal/graph/graph.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::graph {
namespace {

// Leaves the position, provider and rack costs at their defaults; tests that need them set them
// afterwards.
Node graphStation(std::string id, bool presence = false) {
  Node n;
  n.StationID = std::move(id);
  n.HasPresence = presence;
  return n;
}

// Derives all three figures from one number so that totals are easy to predict: an mrc of 3 gives
// NRC 30 and Km 0.3.
Edge graphLink(double mrc, std::string comment = "") {
  Edge e;
  e.MRC = mrc;
  e.NRC = mrc * 10;
  e.Km = mrc / 10;
  e.EdgeType = "fiber";
  e.Comment = std::move(comment);
  return e;
}

// Sorted so that the comparisons do not depend on the order in which AllNodes returns the
// stations.
std::vector<std::string> ids(const std::vector<const Node*>& nodes) {
  std::vector<std::string> out;
  for (const Node* n : nodes) {
    out.push_back(n->StationID);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GraphTest, EmptyGraph) {
  const Graph g = New();
  EXPECT_EQ(g.NodeCount(), 0u);
  EXPECT_EQ(g.EdgeCount(), 0u);
  EXPECT_TRUE(g.AllNodes().empty());
  EXPECT_TRUE(g.AllEdges().empty());
  EXPECT_EQ(g.GetNode("A"), nullptr);
}

// Replacement is complete for the node's own fields but leaves its links alone. RackMRC is
// optional, and a stored 0 must stay distinct from unset, which is why the second node sets it to
// 0 and leaves RackNRC out.
TEST(GraphTest, LaterNodeReplacesEarlierAndKeepsLinks) {
  Graph g = New();
  Node first = graphStation("A");
  first.Provider = "first";
  g.AddNode(first);
  g.AddNode(graphStation("B"));
  g.AddEdge("A", "B", graphLink(5));
  Node second = graphStation("A", true);
  second.Provider = "second";
  second.RackMRC = 0;
  g.AddNode(second);

  EXPECT_EQ(g.NodeCount(), 2u);
  const Node* a = g.GetNode("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Provider, "second");
  EXPECT_TRUE(a->HasPresence);
  ASSERT_TRUE(a->RackMRC.has_value());
  EXPECT_EQ(*a->RackMRC, 0);
  EXPECT_FALSE(a->RackNRC.has_value());
  // Searched from B although the link was added from A, so this also shows that a link can be
  // walked both ways.
  auto path = g.ShortestPath("B", "A", kCostMRC);
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(path->Nodes, (std::vector<std::string>{"B", "A"}));
}

TEST(GraphTest, LinkEndsNeedNotBeNodes) {
  Graph g = New();
  g.AddNode(graphStation("A"));
  g.AddEdge("A", "T", graphLink(1));
  g.AddEdge("T", "U", graphLink(1));
  // Only ids passed to AddNode count as nodes. T and U exist so far just as link ends, so GetNode
  // does not find them and AllNodes leaves them out.
  EXPECT_EQ(g.NodeCount(), 1u);
  EXPECT_EQ(g.EdgeCount(), 2u);
  EXPECT_EQ(g.GetNode("T"), nullptr);
  EXPECT_EQ(ids(g.AllNodes()), (std::vector<std::string>{"A"}));
  // Adding the transit id as a node later keeps its links.
  g.AddNode(graphStation("U"));
  // U is now a node, but T still is not, and the path nevertheless runs through it and names it.
  auto path = g.ShortestPath("A", "U", kCostMRC);
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(path->Nodes, (std::vector<std::string>{"A", "T", "U"}));
}

// A pair of stations holds one link whichever end is named first, so the second call overwrites
// the first instead of adding a parallel link.
TEST(GraphTest, ReversedLinkReplacesBothDirections) {
  Graph g = New();
  g.AddNode(graphStation("A"));
  g.AddNode(graphStation("B"));
  g.AddEdge("A", "B", graphLink(10, "first"));
  g.AddEdge("B", "A", graphLink(3, "second"));

  EXPECT_EQ(g.EdgeCount(), 1u);
  const auto edges = g.AllEdges();
  ASSERT_EQ(edges.size(), 1u);
  // The listing starts from the lower id, so it reads A to B even though the surviving link was
  // added as B to A.
  EXPECT_EQ(edges[0].SourceStation, "A");
  EXPECT_EQ(edges[0].TargetStation, "B");
  EXPECT_EQ(edges[0].MRC, 3);
  EXPECT_EQ(edges[0].Comment, "second");

  // Both directions are searched because a leftover of the first link would show in one of them
  // only, as a cost of 10 instead of 3.
  for (const auto& [from, to] : {std::pair{"A", "B"}, std::pair{"B", "A"}}) {
    SCOPED_TRACE(std::string(from) + "->" + to);
    auto path = g.ShortestPath(from, to, kCostMRC);
    ASSERT_TRUE(path.has_value()) << path.error().Message();
    EXPECT_EQ(path->TotalMRC, 3);
    EXPECT_EQ(path->TotalNRC, 30);
    // The comment of the link walked ends up in the path's notes, so this proves which of the two
    // links was used.
    EXPECT_EQ(path->QualityNotes, (std::vector<std::string>{"second"}));
  }
}

// The searches lay the links out once; whatever is added after a search must be
// seen by the next one.
TEST(GraphTest, ChangesAfterASearchReachTheNextSearch) {
  Graph g = New();
  g.AddNode(graphStation("A"));
  g.AddNode(graphStation("B"));
  g.AddEdge("A", "B", graphLink(10));

  struct Step {
    const char* what;
    std::function<void(Graph&)> change;
    std::vector<std::string> want;
    double want_mrc;
  };
  // The steps run in order on one graph, so each builds on those before it. The direct link costs
  // 10; the way through C costs 1+1 = 2; raising C-A to 100 makes that way 101, so the direct link
  // wins again; the way through T then costs 2+2 = 4. Reordering the steps changes the expected
  // paths.
  const std::vector<Step> steps = {
      {"first search", [](Graph&) {}, {"A", "B"}, 10},
      {"new station and cheaper links",
       [](Graph& g) {
         g.AddNode(graphStation("C"));
         g.AddEdge("A", "C", graphLink(1));
         g.AddEdge("C", "B", graphLink(1));
       },
       {"A", "C", "B"},
       2},
      {"link replaced by a dearer one", [](Graph& g) { g.AddEdge("C", "A", graphLink(100)); }, {"A", "B"}, 10},
      {"link through a transit id",
       [](Graph& g) {
         g.AddEdge("A", "T", graphLink(2));
         g.AddEdge("T", "B", graphLink(2));
       },
       {"A", "T", "B"},
       4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(g);
    auto path = g.ShortestPath("A", "B", kCostMRC);
    ASSERT_TRUE(path.has_value()) << path.error().Message();
    EXPECT_EQ(path->Nodes, step.want);
    EXPECT_EQ(path->TotalMRC, step.want_mrc);
  }

  // A station added after the searches, with presence one link away.
  g.AddNode(graphStation("N"));
  g.AddNode(graphStation("P", true));
  g.AddEdge("N", "P", graphLink(5));
  // Repeats the check for the other kind of search, which must also see stations and links added
  // after earlier searches.
  auto presence = g.CheapestPathToPresence("N", kCostMRC);
  ASSERT_TRUE(presence.has_value()) << presence.error().Message();
  EXPECT_EQ(presence->Nodes, (std::vector<std::string>{"N", "P"}));
}

// No station is added here, so the listing and the count depend on links alone.
TEST(GraphTest, AllEdgesListsEachLinkOnceFromTheLowerId) {
  Graph g = New();
  g.AddEdge("b", "a", graphLink(1));
  g.AddEdge("b", "c", graphLink(2));
  g.AddEdge("B", "b", graphLink(3));  // "B" sorts before "b" byte-wise
  g.AddEdge("c", "c", graphLink(4));  // self-link: neither listed nor counted
  Edge full;
  full.Km = 1.5;
  full.MRC = 7;
  full.NRC = 9;
  full.EdgeType = "dark";
  full.Comment = "note";
  full.IsRented = true;
  g.AddEdge("z", "y", full);

  EXPECT_EQ(g.EdgeCount(), 4u);
  auto edges = g.AllEdges();
  // Puts the listing in a known order before comparing by index. Joined ids sort byte-wise as
  // "Bb", "ab", "bc", "yz", with the capital first.
  std::sort(edges.begin(), edges.end(), [](const auto& x, const auto& y) {
    return x.SourceStation + x.TargetStation < y.SourceStation + y.TargetStation;
  });
  // Must stop the test on a wrong size, since the code below indexes up to edges[3].
  ASSERT_EQ(edges.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> want = {{"B", "b"}, {"a", "b"}, {"b", "c"}, {"y", "z"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(edges[i].SourceStation, want[i].first);
    EXPECT_EQ(edges[i].TargetStation, want[i].second);
  }
  // Added as z to y and listed as y to z, so this checks that turning the ends round leaves the
  // other fields untouched.
  const ExportedEdge& yz = edges[3];
  EXPECT_EQ(yz.Km, 1.5);
  EXPECT_EQ(yz.MRC, 7);
  EXPECT_EQ(yz.NRC, 9);
  EXPECT_EQ(yz.EdgeType, "dark");
  EXPECT_EQ(yz.Comment, "note");
  EXPECT_TRUE(yz.IsRented);
}

}  // namespace
}  // namespace korvane::graph
