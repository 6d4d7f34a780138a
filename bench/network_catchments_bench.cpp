// The all-stations catchment summary (GET /api/v1/network/catchments) at 10,000
// stations and 1,000,000 cached CESAR2 nodes, against the summary query it is
// built on, measured in the same run on the same connection.
//
// Each iteration times the handler (the summary statements, a path search from
// the nearest presence station for every station without presence, and the JSON
// answer), then the storage call alone (GetAllCatchmentSummaries: both statements,
// their round trips and the map). After the runs the server's own execution time
// of the two prepared statements is read with EXPLAIN ANALYZE EXECUTE over a few
// samples. Counters: "handler_ms", "query_ms" (the storage call), "server_ms" (the
// server's execution), "vs_query" and "vs_server" (the handler's time over each),
// "handler_cpu_ms" (the handler's own work on this thread: path searches, records,
// JSON; waiting for the database left out), "stations" and "body_MiB" of the answer.
//
// Data (filled once per run into this binary's own database): 10,000 stations on a
// 100 x 100 grid over southern Sweden, every 20th with presence, linked to their
// right and lower neighbours; two current TWF zones per station; 1,000,000 cached
// nodes spread over the zones; 200,000 AF34 cache rows on the stations.

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <pqxx/pqxx>

#include "internal/server/handlers/network/network_handler.hpp"
#include "internal/server/network_graph.hpp"
#include "internal/storage/pool/pool.hpp"
#include "internal/storage/storage.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server {
namespace {

constexpr const char* kData = R"(
  SELECT setseed(0.27);
  INSERT INTO network_nodes (station_id, has_presence, node_type, lat, lon, rack_nrc, rack_mrc, provider)
  SELECT 'ST' || i, i % 20 = 0, 'O', 55.5 + (i / 100) * 0.12, 12 + (i % 100) * 0.1,
         CASE WHEN i % 3 = 0 THEN 12000 END, CASE WHEN i % 3 = 0 THEN 450 END, 'ravlin'
    FROM generate_series(0, 9999) AS i;
  INSERT INTO network_edges (source_id, target_id, km, mrc, nrc, edge_type, comment)
  SELECT s.id, s.id + d.step, 2 + random() * 8, round((100 + random() * 900)::numeric, 2), 10000, 'fiber',
         CASE WHEN random() < 0.02 THEN 'estimated' END
    FROM network_nodes s CROSS JOIN (VALUES (1), (100)) AS d(step)
   WHERE s.id + d.step <= 10000 AND (d.step = 100 OR s.id % 100 <> 0);

  CREATE TEMP TABLE bench_zones AS
  SELECT k, k % 10000 AS station,
         55.5 + ((k % 10000) / 100) * 0.12 + CASE WHEN k < 10000 THEN -0.03 ELSE 0.03 END AS lat,
         12 + ((k % 10000) % 100) * 0.1 AS lon
    FROM generate_series(0, 19999) AS k;
  INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,
                           valid_from, is_current, created_at, updated_at, geometry)
  SELECT 'telia_twf', 'telia', 'TWF-' || k, 'fixed_price', 'Zon ' || k, md5(k::text),
         jsonb_build_object('tillhorand', 'ST' || station, 'priskategori', 'B'), now(), true, now(), now(),
         ST_MakeEnvelope(lon - 0.04, lat - 0.025, lon + 0.04, lat + 0.025, 4326)
    FROM bench_zones;
  INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, connection_state, street,
                            postal_code, city, latitude, longitude, synced_at)
  SELECT 'cesar2', '2904-' || j, (1000 + j % 100)::text, 'connection', 'Nod ' || j,
         CASE WHEN j % 10 = 9 THEN NULL ELSE j % 3 END, 'Gatan ' || (j % 3000), '222 22', 'Stad ' || z.station,
         z.lat + (random() - 0.5) * 0.05, z.lon + (random() - 0.5) * 0.08, now()
    FROM generate_series(0, 999999) AS j JOIN bench_zones z ON z.k = j % 20000;
  INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, twf_o_node, source)
  SELECT 'Vagen ' || (i % 500), (1 + i % 90)::text, '', 'Stad ' || (i % 10000), '211 11', 'P' || i,
         'ST' || (i % 10000), 'csv'
    FROM generate_series(0, 199999) AS i;
  ANALYZE;
)";

struct Bench {
  std::unique_ptr<pool::Pool> db;
  std::optional<storage::Storage> store;
  std::unique_ptr<NetworkGraph> graph;
  std::unique_ptr<handlers::NetworkHandler> handler;
};

// One connection, so the handler, the storage call and EXPLAIN share prepared
// statements and caches.
Bench& bench() {
  static Bench b = [] {
    const auto& db = testsupport::TestDatabase();
    testsupport::ExecSQL(kData);
    Bench out;
    auto opened = pool::Pool::Open({.connection_string = db.ConnectionString(), .max_open = 1, .max_idle = 1});
    if (!opened) {
      throw std::runtime_error(opened.error().Message());
    }
    out.db = std::move(*opened);
    out.store = storage::Storage::NewFromDB(*out.db);
    out.graph = std::make_unique<NetworkGraph>(&*out.store);
    if (auto st = out.graph->reloadGraph(); !st) {
      throw std::runtime_error(st.error().Message());
    }
    out.handler = std::make_unique<handlers::NetworkHandler>(out.graph->getGraphProvider(), &*out.store);
    return out;
  }();
  return b;
}

double threadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double jsonNumberAfter(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\":");
  return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + key.size() + 3, nullptr);
}

// The server's mean execution time, in milliseconds, of both summary statements
// together, over `samples` runs. Needs the statements prepared by an earlier call.
double serverMillis(int samples) {
  auto lease = bench().db->Acquire(core::Context::Background());
  if (!lease) {
    return 0;
  }
  pqxx::nontransaction q(lease->Connection());
  double total = 0;
  for (int i = 0; i < samples; ++i) {
    for (const char* name : {"storage_all_cesar2_summaries", "storage_all_bff_summaries"}) {
      const auto plan = q.exec1(std::string("EXPLAIN (ANALYZE, FORMAT JSON) EXECUTE ") + name);
      total += jsonNumberAfter(plan[0].as<std::string>(), "Execution Time");
    }
  }
  return total / samples;
}

void BM_AllCatchmentsVsSummaryQuery(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Bench& b = bench();
  double handler_s = 0;
  double query_s = 0;
  double handler_cpu_s = 0;
  std::size_t stations = 0;
  std::size_t body_bytes = 0;
  for (auto _ : state) {
    handlers::Request r;
    const double cpu_start = threadCPUSeconds();
    const auto start = Clock::now();
    handlers::Response res = b.handler->HandleAllCatchments(r);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    handler_cpu_s += threadCPUSeconds() - cpu_start;
    if (res.status != 200) {
      state.SkipWithError(res.body.c_str());
      return;
    }
    state.SetIterationTime(took);
    handler_s += took;
    body_bytes = res.body.size();
    stations = static_cast<std::size_t>(jsonNumberAfter(res.body, "total"));

    const auto query_start = Clock::now();
    auto summaries = b.store->GetAllCatchmentSummaries(core::Context::Background());
    query_s += std::chrono::duration<double>(Clock::now() - query_start).count();
    if (!summaries) {
      state.SkipWithError(summaries.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(summaries->size());
  }
  const double n = static_cast<double>(state.iterations());
  const double handler_ms = handler_s / n * 1000;
  const double query_ms = query_s / n * 1000;
  const double server_ms = serverMillis(3);
  state.counters["handler_ms"] = handler_ms;
  state.counters["query_ms"] = query_ms;
  state.counters["server_ms"] = server_ms;
  state.counters["vs_query"] = query_ms > 0 ? handler_ms / query_ms : 0;
  state.counters["vs_server"] = server_ms > 0 ? handler_ms / server_ms : 0;
  state.counters["handler_cpu_ms"] = handler_cpu_s / n * 1000;
  state.counters["stations"] = static_cast<double>(stations);
  state.counters["body_MiB"] = static_cast<double>(body_bytes) / (1024 * 1024);
}
BENCHMARK(BM_AllCatchmentsVsSummaryQuery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace korvane::server

BENCHMARK_MAIN();
