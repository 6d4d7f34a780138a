// Loading the station network from PostgreSQL at 50,000 stations and 150,000
// links: the rows alone (LoadNetworkGraph) and the rows turned into a Graph as the
// server's reload does. Besides the time, "peak_MiB" is the growth of the
// process's resident set at its highest during the runs, over what it held before
// (the kernel's high-water mark, reset first).
//
// The network lives in a database of this benchmark's own, filled once by the
// server itself (generate_series), shaped like the graph benchmark's grid.

#include <optional>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/support/memory.hpp"
#include "internal/graph/graph.hpp"
#include "internal/storage/storage.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::storage {
namespace {

constexpr int kStations = 50000;
constexpr int kSide = 224;  // grid width: ~3 links per station

Storage& storage() {
  static std::optional<Storage> s = [] {
    const auto& db = testsupport::TestDatabase();
    testsupport::ExecSQL(fmt::format(R"(
      INSERT INTO network_nodes (station_id, has_presence, node_type, parent_station_id, lat, lon,
          rack_nrc, rack_mrc, trunk_nrc, trunk_mrc, power_type, provider, colo_partner)
      SELECT 'ST' || (100000 + i), random() < 0.05, CASE WHEN i % 7 = 0 THEN 'A' ELSE 'O' END,
             CASE WHEN i % 7 = 0 THEN 'ST' || (100000 + i - 1) END,
             55 + (i / {0}) * 0.0625 + random() * 0.05, 11 + (i % {0}) * 0.058 + random() * 0.05,
             CASE WHEN i % 3 = 0 THEN 12000 END, CASE WHEN i % 3 = 0 THEN 450 END,
             8000, 300, 'AC', CASE WHEN i % 2 = 0 THEN 'ours' END, NULL
        FROM generate_series(0, {1} - 1) AS i;
      INSERT INTO network_edges (source_id, target_id, km, mrc, nrc, edge_type, comment, is_rented)
      SELECT s.id, s.id + d.step, 1 + random() * 9, round((100 + random() * 900)::numeric, 2),
             round((random() * 20000)::numeric), 'fiber',
             CASE WHEN random() < 0.02 THEN 'splice loss above budget' END, random() < 0.1
        FROM network_nodes s
        CROSS JOIN (VALUES (1), ({0}), ({0} + 1)) AS d(step)
       WHERE s.id + d.step <= {1}
         AND (d.step = {0} OR (s.id % {0}) <> 0);
      ANALYZE network_nodes;
      ANALYZE network_edges;)",
                                     kSide, kStations));
    config::DatabaseConfig settings;
    settings.Host = db.host;
    settings.Port = db.port;
    settings.Database = db.name;
    settings.User = db.user;
    settings.SSLMode = "disable";
    auto opened = Storage::New(settings);
    if (!opened) {
      throw std::runtime_error(opened.error().Message());
    }
    return std::optional<Storage>(std::move(*opened));
  }();
  return *s;
}

template <typename Body>
void measured(benchmark::State& state, Body body) {
  Storage& s = storage();
  const long before_kb = bench::StatusKB("VmRSS");
  const bool peak_ok = bench::ResetPeakRSS();
  std::size_t rows = 0;
  for (auto _ : state) {
    rows = body(s);
  }
  if (peak_ok) {
    state.counters["peak_MiB"] = static_cast<double>(bench::StatusKB("VmHWM") - before_kb) / 1024;
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_LoadNetworkGraph(benchmark::State& state) {
  measured(state, [&](Storage& s) {
    auto rows = s.LoadNetworkGraph(core::Context::Background());
    if (!rows) {
      state.SkipWithError(rows.error().Message().c_str());
      return std::size_t{0};
    }
    return rows->Nodes.size() + rows->Edges.size();
  });
}

// What the server's reload does with the rows, derived access points aside.
void BM_LoadAndBuildGraph(benchmark::State& state) {
  measured(state, [&](Storage& s) {
    auto rows = s.LoadNetworkGraph(core::Context::Background());
    if (!rows) {
      state.SkipWithError(rows.error().Message().c_str());
      return std::size_t{0};
    }
    graph::Graph g = graph::New();
    for (NetworkNodeRow& r : rows->Nodes) {
      g.AddNode(std::move(r));
    }
    for (const NetworkEdgeRow& e : rows->Edges) {
      g.AddEdge(e.SourceStation, e.TargetStation, e);
    }
    const std::size_t count = g.NodeCount() + g.EdgeCount();
    benchmark::DoNotOptimize(g);
    return count;
  });
}

BENCHMARK(BM_LoadNetworkGraph)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadAndBuildGraph)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace korvane::storage

BENCHMARK_MAIN();
