// The nearest-station searches and the great-circle distance they rank by.

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/graph/graph.hpp"
#include "internal/graph/haversine.hpp"

namespace korvane::graph {
namespace {

// A station placed at exactly (0, 0) counts as having no position, so tests use those coordinates
// to make one the searches must skip.
Node placedStation(std::string id, bool presence, double lat, double lon, std::string provider = "") {
  Node n;
  n.StationID = std::move(id);
  n.HasPresence = presence;
  n.Lat = lat;
  n.Lon = lon;
  n.Provider = std::move(provider);
  return n;
}

// The expected values follow from a sphere of radius 6371 km: one degree of arc is 6371*pi/180,
// about 111.19 km, and antipodes are half a circumference apart, about 20015 km. The identical
// points must give exactly 0, as their tolerance is 0.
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
      // Rounding makes the haversine term of these antipodes exceed 1.
      {"antipodes off the equator", 66.2, -4.72, -66.2, -4.72 + 180, 6371 * 3.141592653589793, 1e-6},
      {"antipodes in the south", -0.82, -99.09, 0.82, -99.09 + 180, 6371 * 3.141592653589793, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arcsine of a value above 1 is NaN, which no tolerance accepts, so the antipodal rows
    // fail if rounding is let through.
    EXPECT_NEAR(haversineKm(c.lat1, c.lon1, c.lat2, c.lon2), c.want_km, c.tolerance_km);
    // The same pair with its ends swapped, as the distance must not depend on direction.
    EXPECT_NEAR(haversineKm(c.lat2, c.lon2, c.lat1, c.lon1), c.want_km, c.tolerance_km);
  }
}

// One station lies almost on the first query but has no presence, so it must lose to Stockholm. A
// single zero coordinate is still a position: "only-lat" at (59, 0) qualifies, and it wins at the
// origin although it is about 6560 km away, because the station at (0, 0) is skipped.
TEST(NearestPresenceNodeTest, PicksNearestLocatedPresenceStation) {
  Graph g = New();
  g.AddNode(placedStation("closest-no-presence", false, 59.33, 18.07));
  g.AddNode(placedStation("at-origin", true, 0, 0));
  g.AddNode(placedStation("uppsala", true, 59.8586, 17.6389));
  g.AddNode(placedStation("stockholm", true, 59.3293, 18.0686));
  g.AddNode(placedStation("only-lat", true, 59.0, 0));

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
    // Exact equality, so the reported distance has to be what haversineKm returns for the query
    // and the chosen station, not an approximation used for ranking.
    EXPECT_EQ(got.distance_km, haversineKm(c.lat, c.lon, got.node->Lat, got.node->Lon));
  }
}

// Latitudes outside [-90, 90] are not refused: they measure as the sphere wraps
// them, and must not switch on the latitude pruning, which holds only inside.
TEST(NearestPresenceNodeTest, LatitudesOutsideTheRange) {
  struct Case {
    const char* name;
    std::vector<Node> stations;
    double lat, lon;
    const char* want;
    double want_km;
  };
  // A latitude gap is a lower bound on distance only inside the normal range. Between 370 and 10
  // the gap is 360 degrees, yet the points coincide, so pruning by it would discard the right
  // station. A latitude of 190 passes over the pole: it is -10 on the opposite meridian, hence the
  // query at longitude 180. The right station comes first in some rows and last in others.
  const Case cases[] = {
      {"query at 370 is at 10",
       {placedStation("far", true, 60, 0), placedStation("same", true, 10, 0)},
       370,
       0,
       "same",
       0},
      {"query at -350 is at 10",
       {placedStation("same", true, 10, 5), placedStation("far", true, -40, 5)},
       -350,
       5,
       "same",
       0},
      {"station at 370 is at 10",
       {placedStation("near", true, 12, 0), placedStation("wrapped", true, 370, 0)},
       10,
       0,
       "wrapped",
       0},
      {"station at 190 is at -10 across the globe",
       {placedStation("near", true, -9, 180), placedStation("wrapped", true, 190, 0)},
       -10,
       180,
       "wrapped",
       0},
      {"antipodal station",
       {placedStation("antipode", true, -66.2, -4.72 + 180)},
       66.2,
       -4.72,
       "antipode",
       6371 * 3.141592653589793},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph g = New();
    for (const Node& n : c.stations) g.AddNode(n);
    const NearestStation got = g.NearestPresenceNode(c.lat, c.lon);
    ASSERT_NE(got.node, nullptr);
    EXPECT_EQ(got.node->StationID, c.want);
    // A small tolerance is needed because the sines of 370 and 10 degrees need not round to the
    // same double.
    EXPECT_NEAR(got.distance_km, c.want_km, 1e-6);
  }
}

// The pruned scan against a plain one over every station, on random networks and
// queries that include latitudes beyond the poles and longitudes beyond ±180.
TEST(NearestPresenceNodeTest, AgreesWithPlainScan) {
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<double> lat_in(-90, 90), lon_in(-180, 180), wide(-400, 400), unit(0, 1);
  // The first argument chooses between the normal range and ±400 for either coordinate, despite
  // its name. The second picks latitude or longitude limits and has no effect on the wide range.
  auto coordinate = [&](bool in_range_lat, bool lat) {
    return in_range_lat ? (lat ? lat_in(rng) : lon_in(rng)) : wide(rng);
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Graph g = New();
    // Between 1 and 60 stations, so a network is never empty.
    const int stations = 1 + static_cast<int>(unit(rng) * 60);
    // Some networks keep every station in range, some spread them anywhere, some
    // crowd them into a small area like the real one.
    const int shape = round % 3;
    for (int i = 0; i < stations; ++i) {
      // Shape 0 keeps all coordinates in range. Shape 1 lets each one go wide with a chance of
      // 0.3, independently of the other. Shape 2 covers latitudes 55 to 69 and longitudes 11 to
      // 24.
      double lat = shape == 2 ? 55 + unit(rng) * 14 : coordinate(shape == 0 || unit(rng) < 0.7, true);
      double lon = shape == 2 ? 11 + unit(rng) * 13 : coordinate(shape == 0 || unit(rng) < 0.7, false);
      g.AddNode(placedStation("S" + std::to_string(i), unit(rng) < 0.6, lat, lon, unit(rng) < 0.5 ? "ours" : "theirs"));
    }
    const std::vector<std::string> scope = {"ours"};
    for (int q = 0; q < 20; ++q) {
      const double lat = coordinate(unit(rng) < 0.5, true);
      const double lon = coordinate(unit(rng) < 0.5, false);
      SCOPED_TRACE(testing::Message() << "query " << lat << ", " << lon);
      for (const bool scoped : {false, true}) {
        // Infinity stays in place when no station qualifies, and the comparison below uses it to
        // expect a null node.
        double want = std::numeric_limits<double>::infinity();
        for (const Node* n : g.AllNodes()) {
          // Restates the search rules in their plainest form. An unattributed station would also
          // count for a scope, but each one here is "ours" or "theirs", so comparing the provider
          // is enough.
          if (n->HasPresence && !(n->Lat == 0 && n->Lon == 0) && (!scoped || n->Provider == "ours")) {
            want = std::min(want, haversineKm(lat, lon, n->Lat, n->Lon));
          }
        }
        const NearestStation got =
            scoped ? g.NearestPresenceNodeScoped(scope, lat, lon) : g.NearestPresenceNode(lat, lon);
        if (want == std::numeric_limits<double>::infinity()) {
          EXPECT_EQ(got.node, nullptr);
          // Goes on to the scoped variant of the same query, not to the next query.
          continue;
        }
        ASSERT_NE(got.node, nullptr);
        EXPECT_EQ(got.distance_km, want);
        // The station's distance is checked instead of its id, because two stations may be equally
        // near and either is a correct answer.
        EXPECT_EQ(haversineKm(lat, lon, got.node->Lat, got.node->Lon), want);
      }
    }
  }
}

// Covers an empty graph first, then a station without presence, one without a position, and a link
// end that was never added as a node.
TEST(NearestPresenceNodeTest, NothingQualifies) {
  Graph g = New();
  EXPECT_EQ(g.NearestPresenceNode(59, 18).node, nullptr);
  g.AddNode(placedStation("no-presence", false, 59, 18));
  g.AddNode(placedStation("no-position", true, 0, 0));
  g.AddEdge("no-presence", "somewhere", Edge{});
  const NearestStation got = g.NearestPresenceNode(59, 18);
  EXPECT_EQ(got.node, nullptr);
  // The distance is 0 when nothing is found, just as for a station at the query point, so callers
  // must test the node and not the distance.
  EXPECT_EQ(got.distance_km, 0);
  const std::vector<std::string> scope = {"telia"};
  EXPECT_EQ(g.NearestPresenceNodeScoped(scope, 59, 18).node, nullptr);
}

// A stands on the query point and loses its presence when added again, so B, one degree north,
// must win. Any record of presence kept from the first A would still return A.
TEST(NearestPresenceNodeTest, ReplacedNodeLosesOrGainsPresence) {
  Graph g = New();
  g.AddNode(placedStation("A", true, 59, 18));
  g.AddNode(placedStation("B", true, 60, 18));
  g.AddNode(placedStation("A", false, 59, 18));
  const NearestStation got = g.NearestPresenceNode(59, 18);
  ASSERT_NE(got.node, nullptr);
  EXPECT_EQ(got.node->StationID, "B");
}

TEST(NearestPresenceNodeScopedTest, ProviderScope) {
  Graph g = New();
  g.AddNode(placedStation("ours-near", true, 59.33, 18.07, "ours"));
  g.AddNode(placedStation("unattributed-mid", true, 59.5, 18.0, ""));
  g.AddNode(placedStation("theirs-far", true, 61.0, 17.0, "theirs"));

  struct Case {
    const char* name;
    std::vector<std::string> providers;
    const char* want;  // nullptr: none
  };
  // Scope names are compared case-sensitively: "Ours" matches no provider, which leaves just the
  // station with an empty one. For "theirs" that same station at 59.5 beats the matching one at
  // 61.0, since it counts for every scope and is nearer.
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

  // Without an unattributed station to fall back on, a scope that matches no provider gives no
  // result, even with a station right at the query point.
  Graph only_theirs = New();
  only_theirs.AddNode(placedStation("theirs", true, 59.33, 18.07, "theirs"));
  const std::vector<std::string> scope = {"ours"};
  const NearestStation none = only_theirs.NearestPresenceNodeScoped(scope, 59.33, 18.07);
  EXPECT_EQ(none.node, nullptr);
  EXPECT_EQ(none.distance_km, 0);
}

}  // namespace
}  // namespace korvane::graph
