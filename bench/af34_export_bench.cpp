// The AF34 cache NDJSON export (GET /api/v1/af34/cache/stream) over 1,000,000 rows
// with every one of the 47 columns set and a raw_response of about 3 KB, against
// COPY (the same query, in the same order) TO STDOUT read raw on an already open
// connection, measured in the same run.
//
// BM_ExportVsCopy runs the handler's stream into a sink that only counts bytes and
// lines (the HTTP server's socket writes are left out), then the bare COPY.
// Counters: "rows", "rows_per_s" and "copy_rows_per_s", "vs_copy" (the export's
// rate over COPY's), "ttfb_ms" (from the handler call to the first chunk) and
// "copy_ttfb_ms" (from starting the COPY to its first line), "MiB_out" (NDJSON
// written) and "peak_MiB" (growth of the process's peak resident memory during
// the export, which must stay flat from 100k to 1M rows).
//
// BM_RouteVsCopy is the same export end to end: the assembled server on a loopback
// port, the chunked answer read by libcurl and dropped, against COPY TO STDOUT of
// the same query through bare libpq on an already open connection, its data read
// and dropped. Each iteration is a pair of the two, taking turns at going first;
// "vs_copy_min/med/max" are COPY's time over the route's across the pairs (goal: at
// least 1.0; each pair is also printed on stderr). "route_s" and "copy_s" are the
// median wall times; the CPU seconds of each side are apart: "route_srv_cpu_s" the
// server's threads, "route_cli_cpu_s" curl, "copy_cli_cpu_s" libpq reading the
// COPY ("copy_srv_cpu_s" is what the idle server spends meanwhile), and
// "route_db_cpu_s"/"copy_db_cpu_s" the database cluster's processes, with
// "route_db_wait_s"/"copy_db_wait_s" the time its live processes were runnable but
// found no free core (a database that waits for neither a core nor its client
// keeps the route's wall time at its own CPU time). "vs_db_norm_min/med/max" is a
// diagnostic, not the goal: per pair, each side's wall time over its database's
// CPU time, COPY's over the route's, which takes out the database's own speed
// (on a shared machine it changes from one run to the next by a fifth or more).
// "peak_MiB" is the growth of the resident set of server and client together.
//
// Cases: the 100,000 rows of one source (the source filter) and all 1,000,000.
// The data lives in korvane_bench_af34_export, built once (bench_database.hpp;
// minutes and 3 GB).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <pqxx/pqxx>

#include "bench/support/bench_database.hpp"
#include "bench/support/copy_out.hpp"
#include "bench/support/cpu_time.hpp"
#include "bench/support/loopback_server.hpp"
#include "bench/support/memory.hpp"
#include "internal/server/handlers/cache_admin/af34_cache_handler.hpp"
#include "internal/server/handlers/cache_admin/af34_cache_scan.hpp"
#include "internal/server/server.hpp"
#include "internal/storage/pool/pool.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

using Clock = std::chrono::steady_clock;

// Every tenth row is of source 'bff'. raw_response: 60 members, every third a
// number with a fraction, the others 32 hex digits.
constexpr const char* kData = R"(
  INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id,
    twf_connection_point, twf_o_node, twf_o_node_fqn, twf_delivery_normal, twf_delivery_fast, twf_fixed_price,
    twf_class, twf_capacity_color, twf_offers, twf_walkway, twc_max_bandwidth, twc_delivery_time,
    eth_se_max_bandwidth, eth_se_max_sla, eth_se_delivery_time, copper_coverage_area, copper_line_length,
    copper_cabinet, copper_period, ipse_max_bandwidth, coord_x, coord_y, raw_response, twf_o_node_site_id,
    twf_distance, twf_free_single, twf_free_pair, fiber_area, fiber_area_phase, fiber_area_products,
    fiber_area_orderable, eth_nordic_max_bw, eth_nordic_max_sla, eth_nordic_del_time, cap_basic_max_sla,
    cap_basic_municipality, cap_basic_county, source, imported_at, updated_at, twf_refreshed_at)
  SELECT 'Storgatan ' || (i % 5000), (1 + i % 120)::text, CASE WHEN i % 4 = 0 THEN 'A' ELSE '' END,
    'Stad ' || (i % 290), (10000 + i % 89999)::text, 'P' || i, 'CP' || i, 'ON' || (i % 3000),
    'SE.TWF.ON' || (i % 3000), 10 + i % 30, 5 + i % 10, i % 2 = 0, 'A', 1 + i % 3, 'Multi User,Single User',
    'W' || (i % 7), 1000, 20, 10000, 'Gold', 30, 'CCA' || (i % 100), (i % 900)::text, 'CAB' || (i % 400), 'P1',
    100, 6500000 + i % 400000, 1500000 + i % 300000, d.doc, 'SITE' || (i % 3000), i % 2000, i % 12, i % 6,
    'FA' || (i % 800), 'Built', ARRAY['TWF', 'Fiber Pro'], true, 2000, 'Silver', 40, 'Bronze',
    'Kommun ' || (i % 290), 'Län ' || (i % 21), CASE WHEN i % 10 = 0 THEN 'bff' ELSE 'csv' END,
    now() - i * interval '1 second', now() - (i % 1000) * interval '1 hour', now() - (i % 500) * interval '1 hour'
  FROM generate_series(1, 1000000) AS i
  CROSS JOIN LATERAL (
    SELECT jsonb_object_agg('member_' || k,
             CASE WHEN k % 3 = 0 THEN to_jsonb(round(((i * k) % 100000) / 100.0, 2)) ELSE to_jsonb(md5(i::text || k::text)) END) AS doc
      FROM generate_series(1, 60) AS k) AS d;
)";

constexpr const char* kDatabase = "korvane_bench_af34_export";

const testsupport::DatabaseInfo& database() {
  static const testsupport::DatabaseInfo db =
      bench::EnsureBenchDatabase(kDatabase, {kData, "VACUUM ANALYZE telia_af34_cache"});
  return db;
}

struct Bench {
  std::unique_ptr<pool::Pool> db;
  std::unique_ptr<AF34CacheHandler> handler;
  std::unique_ptr<pqxx::connection> copy_conn;
};

Bench& bench() {
  static Bench b = [] {
    const auto& db = database();
    Bench out;
    auto opened = pool::Pool::Open({.connection_string = db.ConnectionString()});
    if (!opened) {
      throw std::runtime_error(opened.error().Message());
    }
    out.db = std::move(*opened);
    out.handler = NewAF34CacheHandler(*out.db);
    out.copy_conn = std::make_unique<pqxx::connection>(db.ConnectionString());
    return out;
  }();
  return b;
}

struct Run {
  std::int64_t rows = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
  double ttfb = 0;
};

// The export through the handler, into a sink that counts.
std::optional<Run> exportRun(const std::string& source, std::string& error) {
  Request r;
  r.method = "GET";
  if (!source.empty()) {
    r.query = {{"source", source}};
  }
  Run run;
  const auto start = Clock::now();
  Response res = bench().handler->StreamCache(r);
  if (res.status != 200 || !res.stream) {
    error = res.body;
    return std::nullopt;
  }
  bool first = true;
  const bool complete = res.stream([&](std::string_view chunk) {
    if (first) {
      run.ttfb = std::chrono::duration<double>(Clock::now() - start).count();
      first = false;
    }
    run.bytes += chunk.size();
    run.rows += static_cast<std::int64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    return true;
  });
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!complete) {
    error = "the export did not complete";
    return std::nullopt;
  }
  return run;
}

// The same statement as bare COPY on the open connection.
Run copyRun(const std::string& source) {
  const std::string where = source.empty() ? "" : "WHERE source = " + bench().copy_conn->quote(source) + " ";
  const std::string sql =
      fmt::format("SELECT {} FROM telia_af34_cache {}ORDER BY imported_at DESC", kAF34EntryColumns, where);
  Run run;
  const auto start = Clock::now();
  pqxx::read_transaction tx(*bench().copy_conn);
  pqxx::stream_from copy(tx, "(" + sql + ")");
  std::string line;
  while (copy.get_raw_line(line)) {
    if (run.rows == 0) {
      run.ttfb = std::chrono::duration<double>(Clock::now() - start).count();
    }
    ++run.rows;
    run.bytes += line.size();
  }
  copy.complete();
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return run;
}

// range(0): 0 for the 100,000 rows of source 'bff', 1 for all 1,000,000.
void BM_ExportVsCopy(benchmark::State& state) {
  const std::string source = state.range(0) == 0 ? "bff" : "";
  bench();
  Run ours, copy;
  long peak_kb = 0;
  for (auto _ : state) {
    const long before = bench::StatusKB("VmRSS");
    const bool peak_ok = bench::ResetPeakRSS();
    std::string error;
    auto run = exportRun(source, error);
    if (!run) {
      state.SkipWithError(error.c_str());
      return;
    }
    if (peak_ok) peak_kb = std::max(peak_kb, bench::StatusKB("VmHWM") - before);
    state.SetIterationTime(run->seconds);
    ours = *run;
    copy = copyRun(source);
  }
  state.counters["rows"] = static_cast<double>(ours.rows);
  state.counters["rows_per_s"] = static_cast<double>(ours.rows) / ours.seconds;
  state.counters["copy_rows_per_s"] = static_cast<double>(copy.rows) / copy.seconds;
  state.counters["vs_copy"] = copy.seconds / ours.seconds;
  state.counters["ttfb_ms"] = ours.ttfb * 1000;
  state.counters["copy_ttfb_ms"] = copy.ttfb * 1000;
  state.counters["MiB_out"] = static_cast<double>(ours.bytes) / (1024 * 1024);
  state.counters["peak_MiB"] = static_cast<double>(peak_kb) / 1024;
}
BENCHMARK(BM_ExportVsCopy)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The assembled server over the same database, and the COPY's own connection.
using Route = bench::LoopbackServer;

// Made on first use; shut down by shutdownRoute before the program exits.
std::optional<Route>& routeSlot() {
  static std::optional<Route> slot;
  return slot;
}

void startRoute(Route& out) { out.Start(database()); }

Route& route() {
  std::optional<Route>& slot = routeSlot();
  if (!slot) {
    startRoute(slot.emplace());
  }
  return *slot;
}

struct Fetched {
  bool ok = false;
  std::size_t bytes = 0;
  char last = 0;
};

// GETs `target` from the server, dropping the body (as the COPY reference drops
// its data); ok for a 200 whose chunked body ended properly with a whole line.
Fetched fetch(const std::string& target) {
  Fetched out;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(route().server->Port()) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        auto* f = static_cast<Fetched*>(user);
        f->bytes += n;
        if (n > 0) f->last = data[n - 1];
        return n;
      });
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  out.ok = rc == CURLE_OK && status == 200 && out.last == '\n';
  return out;
}

// Wall and CPU seconds of one side of a pair.
struct Side {
  double wall = 0;
  double server_cpu = 0;  // the process's other threads: the server's workers and I/O
  double client_cpu = 0;  // the calling thread: curl, or libpq reading the COPY
  double db_cpu = 0;      // the database cluster
  double db_wait = 0;     // the database's processes runnable but without a core
};

template <typename Fn>
Side measure(const bench::ClusterCPU& db, Fn&& fn) {
  const double db0 = db.Seconds(), wait0 = db.WaitingSeconds(), proc0 = bench::ProcessCPUSeconds(),
               thread0 = bench::ThreadCPUSeconds();
  const auto start = Clock::now();
  fn();
  Side s;
  s.wall = std::chrono::duration<double>(Clock::now() - start).count();
  s.client_cpu = bench::ThreadCPUSeconds() - thread0;
  s.server_cpu = bench::ProcessCPUSeconds() - proc0 - s.client_cpu;
  s.db_cpu = db.Seconds() - db0;
  s.db_wait = db.WaitingSeconds() - wait0;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// range(0): 0 for the 100,000 rows of source 'bff', 1 for all 1,000,000.
// Each iteration is one pair, the route and the COPY back to back, taking turns
// at going first, so that a change in the machine's load between pairs moves both
// sides of a pair alike; the ratios are per pair.
void BM_RouteVsCopy(benchmark::State& state) {
  const bool one_source = state.range(0) == 0;
  const std::string target = std::string("/api/v1/af34/cache/stream") + (one_source ? "?source=bff" : "");
  const std::string sql = fmt::format("SELECT {} FROM telia_af34_cache {}ORDER BY imported_at DESC", kAF34EntryColumns,
                                      one_source ? "WHERE source = 'bff' " : "");
  Route& e = route();
  const bench::ClusterCPU db(e.reference);
  std::vector<Side> routes, copies;
  std::vector<double> ratios, db_norm;
  Fetched last;
  std::size_t copy_bytes = 0;
  long peak_kb = 0;
  for (auto _ : state) {
    Side r, c;
    bool ok = true;
    auto runRoute = [&] {
      const long before = bench::StatusKB("VmRSS");
      const bool peak_ok = bench::ResetPeakRSS();
      r = measure(db, [&] { last = fetch(target); });
      ok = ok && last.ok;
      if (peak_ok) peak_kb = std::max(peak_kb, bench::StatusKB("VmHWM") - before);
    };
    auto runCopy = [&] {
      bench::CopyOutResult out;
      c = measure(db, [&] { out = bench::CopyOut(e.reference, sql); });
      ok = ok && out.ok;
      copy_bytes = out.bytes;
    };
    const bool route_first = routes.size() % 2 == 0;
    if (route_first) {
      runRoute();
      runCopy();
    } else {
      runCopy();
      runRoute();
    }
    if (!ok) {
      state.SkipWithError("stream or COPY failed");
      return;
    }
    state.SetIterationTime(r.wall);
    routes.push_back(r);
    copies.push_back(c);
    ratios.push_back(c.wall / r.wall);
    if (db.Valid() && r.db_cpu > 0 && c.db_cpu > 0) {
      db_norm.push_back((c.wall / c.db_cpu) / (r.wall / r.db_cpu));
    }
    std::fprintf(stderr,
                 "pair %zu (%s first): route %.3f s, COPY %.3f s, ratio %.3f; CPU s: route server %.2f, curl %.2f,"
                 " database %.2f (waiting for a core %.2f); COPY libpq %.2f, database %.2f (waiting %.2f)\n",
                 routes.size(), route_first ? "route" : "COPY", r.wall, c.wall, ratios.back(), r.server_cpu,
                 r.client_cpu, r.db_cpu, r.db_wait, c.client_cpu, c.db_cpu, c.db_wait);
  }
  auto med = [](const std::vector<Side>& sides, double Side::*field) {
    std::vector<double> v;
    for (const Side& s : sides) v.push_back(s.*field);
    return median(std::move(v));
  };
  state.counters["rows"] = one_source ? 100000 : 1000000;
  state.counters["pairs"] = static_cast<double>(ratios.size());
  state.counters["rows_per_s"] = (one_source ? 100000 : 1000000) / med(routes, &Side::wall);
  state.counters["vs_copy_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["vs_copy_med"] = median(ratios);
  state.counters["vs_copy_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["route_s"] = med(routes, &Side::wall);
  state.counters["copy_s"] = med(copies, &Side::wall);
  state.counters["route_srv_cpu_s"] = med(routes, &Side::server_cpu);
  state.counters["route_cli_cpu_s"] = med(routes, &Side::client_cpu);
  state.counters["copy_cli_cpu_s"] = med(copies, &Side::client_cpu);
  state.counters["copy_srv_cpu_s"] = med(copies, &Side::server_cpu);  // the idle server
  if (db.Valid()) {
    state.counters["route_db_cpu_s"] = med(routes, &Side::db_cpu);
    state.counters["copy_db_cpu_s"] = med(copies, &Side::db_cpu);
    state.counters["route_db_wait_s"] = med(routes, &Side::db_wait);
    state.counters["copy_db_wait_s"] = med(copies, &Side::db_wait);
  }
  if (!db_norm.empty()) {
    state.counters["vs_db_norm_min"] = *std::min_element(db_norm.begin(), db_norm.end());
    state.counters["vs_db_norm_med"] = median(db_norm);
    state.counters["vs_db_norm_max"] = *std::max_element(db_norm.begin(), db_norm.end());
  }
  state.counters["MiB_out"] = static_cast<double>(last.bytes) / (1024 * 1024);
  state.counters["copy_MiB"] = static_cast<double>(copy_bytes) / (1024 * 1024);
  state.counters["peak_MiB"] = static_cast<double>(peak_kb) / 1024;
}
BENCHMARK(BM_RouteVsCopy)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_RouteVsCopy)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void shutdownRoute() {
  std::optional<Route>& slot = routeSlot();
  if (!slot) {
    return;
  }
  slot->Shutdown();
  slot.reset();
}

}  // namespace
}  // namespace korvane::handlers

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  korvane::handlers::shutdownRoute();
  return 0;
}
