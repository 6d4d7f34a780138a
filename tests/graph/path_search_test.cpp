// The two path searches on small hand-drawn networks: cost modes, totals and notes,
// undirected links, transit ids, ties, unreachable and missing stations.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/graph/graph.hpp"

namespace korvane::graph {
namespace {

using Stations = std::vector<std::string>;

// Presence is off unless asked for, so a station counts as a target of CheapestPathToPresence only
// where a test passes true.
Node station(std::string id, bool presence = false) {
  Node n;
  n.StationID = std::move(id);
  n.HasPresence = presence;
  return n;
}

// The arguments run mrc, nrc, km, while the case tables below list km, mrc, nrc. All three are
// doubles, so a swapped pair compiles and shows up only as wrong totals.
Edge link(double mrc, double nrc, double km, std::string comment = "") {
  Edge e;
  e.MRC = mrc;
  e.NRC = nrc;
  e.Km = km;
  e.Comment = std::move(comment);
  return e;
}

//   A --(mrc 10, nrc 100, km 1, "old cable")-- B --(10, 5, 5)-- C
//   A --(mrc 25, nrc 50, km 2, "old cable")------------------- C
//   C --(1, 1, 1, "splice")-- D --(1, 1, 1)-- T --(1, 1, 1)-- E     T is no node
//   X alone; Y and Z linked to each other only.
Graph network() {
  // From A to C the two routes rank differently by measure: through B they cost 10+10=20 monthly,
  // 100+5=105 one-time and 1+5=6 km, against 25, 50 and 2 on the direct link. Changing one of
  // these numbers can flip the route that several cases expect.
  Graph g = New();
  for (const char* id : {"A", "B", "C", "D", "E", "X", "Y", "Z"}) {
    g.AddNode(station(id));
  }
  g.AddEdge("A", "B", link(10, 100, 1, "old cable"));
  g.AddEdge("B", "C", link(10, 5, 5));
  // Entered from C to A on purpose: the one-time and length cases walk it from A to C, so they
  // pass only if a link works against the direction it was added in.
  g.AddEdge("C", "A", link(25, 50, 2, "old cable"));
  g.AddEdge("C", "D", link(1, 1, 1, "splice"));
  // T appears in links but is not among the ids added above. Paths expects a route through it, and
  // Errors expects it to be refused as an end.
  g.AddEdge("D", "T", link(1, 1, 1));
  g.AddEdge("T", "E", link(1, 1, 1));
  g.AddEdge("Y", "Z", link(1, 1, 1));
  return g;
}

// The mode picks the route, but all three totals are summed along whichever route wins. For A to E
// that is km 1+5+1+1+1=9, mrc 10+10+1+1+1=23 and nrc 100+5+1+1+1=108.
TEST(ShortestPathTest, Paths) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    int mode;
    Stations want;
    double km, mrc, nrc;
    // Comments of the links taken, in path order. B-C has none and adds no entry, which is why A,
    // B, C yields a single note.
    Stations notes;
  };
  const Case cases[] = {
      {"by monthly charge", "A", "C", kCostMRC, {"A", "B", "C"}, 6, 20, 105, {"old cable"}},
      {"unknown mode means monthly charge", "A", "C", 7, {"A", "B", "C"}, 6, 20, 105, {"old cable"}},
      {"by one-time charge", "A", "C", kCostNRC, {"A", "C"}, 2, 25, 50, {"old cable"}},
      {"by length", "A", "C", kCostKm, {"A", "C"}, 2, 25, 50, {"old cable"}},
      {"links serve both directions", "C", "A", kCostMRC, {"C", "B", "A"}, 6, 20, 105, {"old cable"}},
      {"through an id that is no node",
       "A",
       "E",
       kCostMRC,
       {"A", "B", "C", "D", "T", "E"},
       9,
       23,
       108,
       {"old cable", "splice"}},
      {"start equals end", "B", "B", kCostMRC, {"B"}, 0, 0, 0, {}},
  };
  const Graph g = network();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = g.ShortestPath(c.from, c.to, c.mode);
    // ASSERT leaves the test body, so the lines below never read a path out of an error result;
    // the cases after a failing one are then not run.
    ASSERT_TRUE(path.has_value()) << path.error().Message();
    EXPECT_EQ(path->Nodes, c.want);
    EXPECT_DOUBLE_EQ(path->TotalKm, c.km);
    EXPECT_DOUBLE_EQ(path->TotalMRC, c.mrc);
    EXPECT_DOUBLE_EQ(path->TotalNRC, c.nrc);
    EXPECT_EQ(path->QualityNotes, c.notes);
  }
}

// Separates two kinds of failure: an id that is not a node, and a pair of nodes with no route
// between them. T can be reached from A over links and still gets the first message, so being
// named by a link is not enough.
TEST(ShortestPathTest, Errors) {
  struct Case {
    const char* name;
    std::string from;
    std::string to;
    const char* want;
  };
  // The expected texts are raw strings: in the escaped case the message holds a backslash before
  // the quote and the two characters \n, not a line break.
  const Case cases[] = {
      {"start missing", "Q", "A", R"(node "Q" not in graph)"},
      {"end missing", "A", "Q", R"(node "Q" not in graph)"},
      {"both missing: the start is reported", "Q", "R", R"(node "Q" not in graph)"},
      {"a transit id cannot be the end", "A", "T", R"(node "T" not in graph)"},
      {"id quoted with escapes", "a\"b\n", "A", R"(node "a\"b\n" not in graph)"},
      {"other component", "A", "X", R"(no path from "A" to "X")"},
      {"other component with links", "A", "Z", R"(no path from "A" to "Z")"},
  };
  const Graph g = network();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = g.ShortestPath(c.from, c.to, kCostMRC);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().Message(), c.want);
  }
}

// Three links give two notes: the empty comment of Q-R is dropped, while the second "patched"
// stays although it equals the first.
TEST(ShortestPathTest, RepeatedCommentsAreKept) {
  Graph g = New();
  for (const char* id : {"P", "Q", "R", "S"}) {
    g.AddNode(station(id));
  }
  g.AddEdge("P", "Q", link(1, 0, 0, "patched"));
  g.AddEdge("Q", "R", link(1, 0, 0, ""));
  g.AddEdge("R", "S", link(1, 0, 0, "patched"));
  auto path = g.ShortestPath("P", "S", kCostMRC);
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(path->QualityNotes, (Stations{"patched", "patched"}));
}

TEST(ShortestPathTest, EqualCostsGiveOneOfTheCheapestPaths) {
  // S -> L1 -> G and S -> L2 -> G both cost 10 by monthly charge; their lengths differ.
  Graph g = New();
  for (const char* id : {"S", "L1", "L2", "G"}) {
    g.AddNode(station(id));
  }
  // The first hops cost 5 and 4, so the tie appears only at G, where 5+5 and 4+6 both make 10. The
  // lengths are 1+1=2 and 7+7=14. Either route is accepted, so the search may settle ties in any
  // order.
  g.AddEdge("S", "L1", link(5, 0, 1));
  g.AddEdge("L1", "G", link(5, 0, 1));
  g.AddEdge("S", "L2", link(4, 0, 7));
  g.AddEdge("L2", "G", link(6, 0, 7));
  auto path = g.ShortestPath("S", "G", kCostMRC);
  ASSERT_TRUE(path.has_value()) << path.error().Message();
  EXPECT_EQ(path->TotalMRC, 10);
  EXPECT_TRUE(path->Nodes == (Stations{"S", "L1", "G"}) || path->Nodes == (Stations{"S", "L2", "G"}));
  EXPECT_TRUE(path->TotalKm == 2 || path->TotalKm == 14);
}

// Taking A-B at -5 would beat the way round through C at 1+1=2, yet the way round is expected: a
// link whose cost is negative is left out of the search, not treated as a bargain.
TEST(ShortestPathTest, NegativeCostLinksAreNeverTaken) {
  Graph g = New();
  for (const char* id : {"A", "B", "C", "D"}) {
    g.AddNode(station(id));
  }
  g.AddEdge("A", "B", link(-5, 1, 1));
  g.AddEdge("A", "C", link(1, 1, 1));
  g.AddEdge("C", "B", link(1, 1, 1));
  // The one link to D. B itself is reachable at cost 2, so D ends up without a path purely because
  // this link is negative.
  g.AddEdge("B", "D", link(-1, 1, 1));

  auto around = g.ShortestPath("A", "B", kCostMRC);
  ASSERT_TRUE(around.has_value()) << around.error().Message();
  EXPECT_EQ(around->Nodes, (Stations{"A", "C", "B"}));
  // By one-time charge the direct link is fine.
  auto direct = g.ShortestPath("A", "B", kCostNRC);
  ASSERT_TRUE(direct.has_value()) << direct.error().Message();
  EXPECT_EQ(direct->Nodes, (Stations{"A", "B"}));

  auto none = g.ShortestPath("A", "D", kCostMRC);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), R"(no path from "A" to "D")");
}

TEST(CheapestPathToPresenceTest, Paths) {
  //   S --1-- T(transit) --1-- P1 (presence)        cheapest by monthly charge
  //   S --3-- P2 (presence, one hop)
  //   S --1-- N (no presence) --1-- P3 (presence, but by one-time charge cheapest)
  //   HERE (presence) alone
  Graph g = New();
  g.AddNode(station("S"));
  g.AddNode(station("N"));
  g.AddNode(station("P1", true));
  g.AddNode(station("P2", true));
  g.AddNode(station("P3", true));
  g.AddNode(station("HERE", true));
  // Each measure has its own winner. Monthly: P1 1+1=2, P2 3, P3 2+2=4. One-time: P1 100, P2 50,
  // P3 1+1=2. Length: P1 20, P2 1, P3 20.
  g.AddEdge("S", "T", link(1, 50, 10, "via T"));
  g.AddEdge("T", "P1", link(1, 50, 10));
  g.AddEdge("S", "P2", link(3, 50, 1));
  g.AddEdge("S", "N", link(2, 1, 10));
  g.AddEdge("N", "P3", link(2, 1, 10));

  struct Case {
    const char* name;
    const char* start;
    int mode;
    Stations want;
    double km, mrc, nrc;
    Stations notes;
  };
  const Case cases[] = {
      {"by monthly charge, through a transit id", "S", kCostMRC, {"S", "T", "P1"}, 20, 2, 100, {"via T"}},
      {"by one-time charge", "S", kCostNRC, {"S", "N", "P3"}, 20, 4, 2, {}},
      {"by length", "S", kCostKm, {"S", "P2"}, 1, 3, 50, {}},
      {"start with presence", "HERE", kCostMRC, {"HERE"}, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = g.CheapestPathToPresence(c.start, c.mode);
    ASSERT_TRUE(path.has_value()) << path.error().Message();
    EXPECT_EQ(path->Nodes, c.want);
    EXPECT_DOUBLE_EQ(path->TotalKm, c.km);
    EXPECT_DOUBLE_EQ(path->TotalMRC, c.mrc);
    EXPECT_DOUBLE_EQ(path->TotalNRC, c.nrc);
    EXPECT_EQ(path->QualityNotes, c.notes);
  }
}

// FAR has presence but no links, so the last case shows that a presence node must be reachable,
// not merely exist in the graph. T is refused as a start even though links lead to it.
TEST(CheapestPathToPresenceTest, Errors) {
  Graph g = New();
  g.AddNode(station("S"));
  g.AddNode(station("N"));
  g.AddNode(station("FAR", true));
  g.AddEdge("S", "N", link(1, 1, 1));
  g.AddEdge("N", "T", link(1, 1, 1));  // T is no node, so never a target

  struct Case {
    const char* name;
    const char* start;
    const char* want;
  };
  const Case cases[] = {
      {"start missing", "Q", R"(node "Q" not in graph)"},
      {"transit id as start", "T", R"(node "T" not in graph)"},
      {"no presence in reach", "S", R"(no presence node reachable from "S")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = g.CheapestPathToPresence(c.start, kCostMRC);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace korvane::graph
