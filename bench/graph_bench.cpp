// Search times on synthetic station networks of the operator's size and ten times
// that (5,000 stations / 15,000 links and 50,000 / 150,000, about 5% with presence),
// each next to a yardstick over flat arrays: a plain Dijkstra for the path searches
// (stopping at the target, or at the first presence station), and a plain scan
// computing every presence station's distance for the nearest-station searches.
//
// The network is a jittered grid over Sweden's bounding box: each station links to
// its east, north and north-east neighbours, priced by length with some noise, so
// paths run long and a full search settles every station. "Full" searches ask for a
// path to a station outside the network's component, which settles everything
// reachable before failing.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/graph/graph.hpp"
#include "internal/graph/haversine.hpp"

namespace korvane::graph {
namespace {

struct Synthetic {
  std::shared_ptr<const Graph> graph;
  std::vector<std::string> ids;
  std::vector<double> lat, lon;
  std::vector<bool> presence;
  // The same links as flat arrays for the yardstick (CSR form).
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> targets;
  std::vector<double> weights;
  // The presence stations' positions for the yardstick scan.
  std::vector<double> presence_lat, presence_lon;
  // Start stations and target pairs the benchmarks cycle through.
  std::vector<std::uint32_t> starts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
};

std::string stationID(std::size_t i) { return "ST" + std::to_string(100000 + i); }

Synthetic build(std::size_t stations) {
  Synthetic s;
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0, 1);
  const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(stations))));
  const double dlat = 14.0 / side, dlon = 13.0 / side;

  Graph g = New();
  s.ids.resize(stations);
  s.lat.resize(stations);
  s.lon.resize(stations);
  s.presence.resize(stations);
  for (std::size_t i = 0; i < stations; ++i) {
    const std::size_t row = i / side, col = i % side;
    Node n;
    n.StationID = stationID(i);
    n.HasPresence = unit(rng) < 0.05;
    n.NodeType = "O";
    n.Lat = 55 + (row + unit(rng) * 0.8) * dlat;
    n.Lon = 11 + (col + unit(rng) * 0.8) * dlon;
    n.Provider = unit(rng) < 0.5 ? "ours" : "";
    s.ids[i] = n.StationID;
    s.lat[i] = n.Lat;
    s.lon[i] = n.Lon;
    s.presence[i] = n.HasPresence;
    if (n.HasPresence) {
      s.presence_lat.push_back(n.Lat);
      s.presence_lon.push_back(n.Lon);
    }
    g.AddNode(std::move(n));
  }

  std::vector<std::vector<std::pair<std::uint32_t, double>>> adj(stations);
  auto connect = [&](std::size_t a, std::size_t b) {
    const double km = std::hypot((s.lat[a] - s.lat[b]) * 111, (s.lon[a] - s.lon[b]) * 56);
    Edge e;
    e.Km = km;
    e.MRC = std::round(km * (50 + 100 * unit(rng)));
    e.NRC = std::round(km * 1000);
    e.EdgeType = "fiber";
    g.AddEdge(s.ids[a], s.ids[b], e);
    adj[a].emplace_back(static_cast<std::uint32_t>(b), e.MRC);
    adj[b].emplace_back(static_cast<std::uint32_t>(a), e.MRC);
  };
  for (std::size_t i = 0; i < stations; ++i) {
    const std::size_t row = i / side, col = i % side;
    if (col + 1 < side && i + 1 < stations) connect(i, i + 1);
    if (i + side < stations) connect(i, i + side);
    if (col + 1 < side && i + side + 1 < stations) connect(i, i + side + 1);
    (void)row;
  }
  // One station outside the network: a path to it settles every other station first.
  Node island;
  island.StationID = "ISLAND";
  g.AddNode(island);

  s.offsets.push_back(0);
  for (const auto& list : adj) {
    for (const auto& [to, w] : list) {
      s.targets.push_back(to);
      s.weights.push_back(w);
    }
    s.offsets.push_back(static_cast<std::uint32_t>(s.targets.size()));
  }
  std::uniform_int_distribution<std::uint32_t> pick(0, static_cast<std::uint32_t>(stations - 1));
  for (int k = 0; k < 256; ++k) {
    std::uint32_t start = pick(rng);
    while (s.presence[start]) start = pick(rng);
    s.starts.push_back(start);
    s.pairs.emplace_back(pick(rng), pick(rng));
  }
  s.graph = std::make_shared<const Graph>(std::move(g));
  return s;
}

// The yardstick: Dijkstra over flat arrays with a lazy-deletion binary heap, stopping
// when the first station `is_target` accepts settles (never, for a full search).
// Returns that station's cost, or -1.
template <typename IsTarget>
double referenceDijkstra(const Synthetic& s, std::uint32_t start, const IsTarget& is_target) {
  const std::size_t n = s.offsets.size() - 1;
  std::vector<double> dist(n, std::numeric_limits<double>::infinity());
  std::vector<std::uint32_t> pred(n, UINT32_MAX);
  using Item = std::pair<double, std::uint32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
  dist[start] = 0;
  queue.emplace(0, start);
  while (!queue.empty()) {
    const auto [d, u] = queue.top();
    queue.pop();
    if (d > dist[u]) continue;
    if (is_target(u)) return d;
    for (std::uint32_t k = s.offsets[u]; k < s.offsets[u + 1]; ++k) {
      const std::uint32_t v = s.targets[k];
      const double nd = d + s.weights[k];
      if (nd < dist[v]) {
        dist[v] = nd;
        pred[v] = u;
        queue.emplace(nd, v);
      }
    }
  }
  benchmark::DoNotOptimize(pred.data());
  return -1;
}

// The yardstick scan: the great-circle distance to every presence station.
double referenceNearestKm(const Synthetic& s, double lat, double lon) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < s.presence_lat.size(); ++i) {
    best = std::min(best, haversineKm(lat, lon, s.presence_lat[i], s.presence_lon[i]));
  }
  return best;
}

// A yardstick must answer what the graph answers, or comparing their times means
// nothing: checked once per network on a few starts before any timing.
void verifyYardsticks(const Synthetic& s) {
  const auto has_presence = [&s](std::uint32_t u) { return static_cast<bool>(s.presence[u]); };
  for (std::size_t k = 0; k < 32; ++k) {
    const std::uint32_t i = s.starts[k];
    const auto path = s.graph->CheapestPathToPresence(s.ids[i], kCostMRC);
    const double want_mrc = referenceDijkstra(s, i, has_presence);
    const double got_km = s.graph->NearestPresenceNode(s.lat[i] + 0.01, s.lon[i] - 0.01).distance_km;
    const double want_km = referenceNearestKm(s, s.lat[i] + 0.01, s.lon[i] - 0.01);
    if (!path || path->TotalMRC != want_mrc || got_km != want_km) {
      std::fprintf(stderr, "yardstick disagrees from %s: MRC %f vs %f, km %f vs %f\n", s.ids[i].c_str(),
                   path ? path->TotalMRC : -1, want_mrc, got_km, want_km);
      std::abort();
    }
  }
}

const Synthetic& network(std::size_t stations) {
  static const Synthetic small = [] {
    Synthetic s = build(5000);
    verifyYardsticks(s);
    return s;
  }();
  static const Synthetic large = [] {
    Synthetic s = build(50000);
    verifyYardsticks(s);
    return s;
  }();
  return stations == 5000 ? small : large;
}

void BM_ShortestPath(benchmark::State& state) {
  const Synthetic& s = network(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [a, b] = s.pairs[k++ % s.pairs.size()];
    auto path = s.graph->ShortestPath(s.ids[a], s.ids[b], kCostMRC);
    benchmark::DoNotOptimize(path);
  }
}

void BM_ReferenceShortestPath(benchmark::State& state) {
  const Synthetic& s = network(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& [a, b] = s.pairs[k++ % s.pairs.size()];
    benchmark::DoNotOptimize(referenceDijkstra(s, a, [b](std::uint32_t u) { return u == b; }));
  }
}

void BM_FullSearch(benchmark::State& state) {
  const Synthetic& s = network(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    auto path = s.graph->ShortestPath(s.ids[s.starts[k++ % s.starts.size()]], "ISLAND", kCostMRC);
    benchmark::DoNotOptimize(path);
  }
}

void BM_ReferenceFullSearch(benchmark::State& state) {
  const Synthetic& s = network(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        referenceDijkstra(s, s.starts[k++ % s.starts.size()], [](std::uint32_t) { return false; }));
  }
}

void BM_CheapestPathToPresence(benchmark::State& state) {
  const Synthetic& s = network(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    auto path = s.graph->CheapestPathToPresence(s.ids[s.starts[k++ % s.starts.size()]], kCostMRC);
    benchmark::DoNotOptimize(path);
  }
}

void BM_ReferenceCheapestPathToPresence(benchmark::State& state) {
  const Synthetic& s = network(static_cast<std::size_t>(state.range(0)));
  const auto has_presence = [&s](std::uint32_t u) { return static_cast<bool>(s.presence[u]); };
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(referenceDijkstra(s, s.starts[k++ % s.starts.size()], has_presence));
  }
}

void BM_NearestPresenceNode(benchmark::State& state) {
  const Synthetic& s = network(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    const std::uint32_t i = s.starts[k++ % s.starts.size()];
    benchmark::DoNotOptimize(s.graph->NearestPresenceNode(s.lat[i] + 0.01, s.lon[i] - 0.01));
  }
}

void BM_ReferenceNearestScan(benchmark::State& state) {
  const Synthetic& s = network(static_cast<std::size_t>(state.range(0)));
  std::size_t k = 0;
  for (auto _ : state) {
    const std::uint32_t i = s.starts[k++ % s.starts.size()];
    benchmark::DoNotOptimize(referenceNearestKm(s, s.lat[i] + 0.01, s.lon[i] - 0.01));
  }
}

void BM_NearestPresenceNodeScoped(benchmark::State& state) {
  const Synthetic& s = network(static_cast<std::size_t>(state.range(0)));
  const std::vector<std::string> scope = {"ours", "theirs"};
  std::size_t k = 0;
  for (auto _ : state) {
    const std::uint32_t i = s.starts[k++ % s.starts.size()];
    benchmark::DoNotOptimize(s.graph->NearestPresenceNodeScoped(scope, s.lat[i], s.lon[i]));
  }
}

void BM_Build(benchmark::State& state) {
  const Synthetic& s = network(static_cast<std::size_t>(state.range(0)));
  const auto nodes = s.graph->AllNodes();
  const auto edges = s.graph->AllEdges();
  for (auto _ : state) {
    Graph g = New();
    for (const Node* n : nodes) g.AddNode(*n);
    for (const ExportedEdge& e : edges) {
      g.AddEdge(e.SourceStation, e.TargetStation, e);
    }
    benchmark::DoNotOptimize(g);
  }
}

#define SIZES Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_ShortestPath)->SIZES;
BENCHMARK(BM_ReferenceShortestPath)->SIZES;
BENCHMARK(BM_FullSearch)->SIZES;
BENCHMARK(BM_ReferenceFullSearch)->SIZES;
BENCHMARK(BM_CheapestPathToPresence)->SIZES;
BENCHMARK(BM_ReferenceCheapestPathToPresence)->SIZES;
BENCHMARK(BM_NearestPresenceNode)->SIZES;
BENCHMARK(BM_ReferenceNearestScan)->SIZES;
BENCHMARK(BM_NearestPresenceNodeScoped)->SIZES;
BENCHMARK(BM_Build)->SIZES;

}  // namespace
}  // namespace korvane::graph

BENCHMARK_MAIN();
