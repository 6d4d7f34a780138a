// The nearest-station searches and the great-circle distance they rank by.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/graph/graph.hpp"
#include "internal/graph/haversine.hpp"

namespace korvane::graph {
namespace {

Node station(std::string id, bool presence, double lat, double lon, std::string provider = "") {
  Node n;
  n.StationID = std::move(id);
  n.HasPresence = presence;
  n.Lat = lat;
  n.Lon = lon;
  n.Provider = std::move(provider);
  return n;
}

TEST(HaversineTest, KnownDistances) {
  struct Case {
    const char* name;
    double lat1, lon1, lat2, lon2;
    double want_km;
    double tolerance_km;
  };
  const Case cases[] = {
      {"same point", 59.3293, 18.0686, 59.3293, 18.0686, 0, 0},
      {"one degree along the equator", 0, 0, 0, 1, 6371 * 3.141592653589793 / 180, 1e-9},
      {"one degree along a meridian", 10, 20, 11, 20, 6371 * 3.141592653589793 / 180, 1e-9},
      {"pole to equator", 90, 0, 0, 45, 6371 * 3.141592653589793 / 2, 1e-9},
      {"antipodes", 0, 0, 0, 180, 6371 * 3.141592653589793, 1e-9},
      {"across the date line", 0, 179.5, 0, -179.5, 6371 * 3.141592653589793 / 180, 1e-9},
      {"Stockholm to Gothenburg", 59.3293, 18.0686, 57.7089, 11.9746, 396.892418, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(haversineKm(c.lat1, c.lon1, c.lat2, c.lon2), c.want_km, c.tolerance_km);
    EXPECT_NEAR(haversineKm(c.lat2, c.lon2, c.lat1, c.lon1), c.want_km, c.tolerance_km);
  }
}

TEST(NearestPresenceNodeTest, PicksNearestLocatedPresenceStation) {
  Graph g = New();
  g.AddNode(station("closest-no-presence", false, 59.33, 18.07));
  g.AddNode(station("at-origin", true, 0, 0));
  g.AddNode(station("uppsala", true, 59.8586, 17.6389));
  g.AddNode(station("stockholm", true, 59.3293, 18.0686));
  g.AddNode(station("only-lat", true, 59.0, 0));

  struct Case {
    const char* name;
    double lat, lon;
    const char* want;
  };
  const Case cases[] = {
      {"next to Stockholm", 59.33, 18.06, "stockholm"},
      {"next to Uppsala", 59.85, 17.64, "uppsala"},
      {"at the origin: the station at (0, 0) has no position", 0, 0, "only-lat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NearestStation got = g.NearestPresenceNode(c.lat, c.lon);
    ASSERT_NE(got.node, nullptr);
    EXPECT_EQ(got.node->StationID, c.want);
    EXPECT_EQ(got.distance_km, haversineKm(c.lat, c.lon, got.node->Lat, got.node->Lon));
  }
}

TEST(NearestPresenceNodeTest, NothingQualifies) {
  Graph g = New();
  EXPECT_EQ(g.NearestPresenceNode(59, 18).node, nullptr);
  g.AddNode(station("no-presence", false, 59, 18));
  g.AddNode(station("no-position", true, 0, 0));
  g.AddEdge("no-presence", "somewhere", Edge{});
  const NearestStation got = g.NearestPresenceNode(59, 18);
  EXPECT_EQ(got.node, nullptr);
  EXPECT_EQ(got.distance_km, 0);
  const std::vector<std::string> scope = {"telia"};
  EXPECT_EQ(g.NearestPresenceNodeScoped(scope, 59, 18).node, nullptr);
}

TEST(NearestPresenceNodeTest, ReplacedNodeLosesOrGainsPresence) {
  Graph g = New();
  g.AddNode(station("A", true, 59, 18));
  g.AddNode(station("B", true, 60, 18));
  g.AddNode(station("A", false, 59, 18));
  const NearestStation got = g.NearestPresenceNode(59, 18);
  ASSERT_NE(got.node, nullptr);
  EXPECT_EQ(got.node->StationID, "B");
}

TEST(NearestPresenceNodeScopedTest, ProviderScope) {
  Graph g = New();
  g.AddNode(station("ours-near", true, 59.33, 18.07, "ours"));
  g.AddNode(station("unattributed-mid", true, 59.5, 18.0, ""));
  g.AddNode(station("theirs-far", true, 61.0, 17.0, "theirs"));

  struct Case {
    const char* name;
    std::vector<std::string> providers;
    const char* want;  // nullptr: none
  };
  const Case cases[] = {
      {"empty scope is unscoped", {}, "ours-near"},
      {"own provider", {"ours"}, "ours-near"},
      {"an unattributed station counts for every scope", {"theirs"}, "unattributed-mid"},
      {"several providers", {"other", "theirs", "ours"}, "ours-near"},
      {"provider names match exactly", {"Ours"}, "unattributed-mid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NearestStation got = g.NearestPresenceNodeScoped(c.providers, 59.33, 18.07);
    ASSERT_NE(got.node, nullptr);
    EXPECT_EQ(got.node->StationID, c.want);
  }

  Graph only_theirs = New();
  only_theirs.AddNode(station("theirs", true, 59.33, 18.07, "theirs"));
  const std::vector<std::string> scope = {"ours"};
  const NearestStation none = only_theirs.NearestPresenceNodeScoped(scope, 59.33, 18.07);
  EXPECT_EQ(none.node, nullptr);
  EXPECT_EQ(none.distance_km, 0);
}

}  // namespace
}  // namespace korvane::graph
