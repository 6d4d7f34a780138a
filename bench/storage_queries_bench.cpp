// The storage queries at national scale: 1,000,000 cached CESAR2 nodes, 100,000
// fibre areas and 1,000,000 AF34 cache rows (storage_queries_data.sql).
//
// Availability path: each query runs over a rotating set of realistic inputs (node
// positions, area keys, cached addresses); the time is ours alone (the CPU column
// covers the libpq reference too). Two references run in the same process, on the
// same connection:
//   - bare libpq: after each of our calls, the same prepared statement with the
//     same input through PQexecPrepared, every value of the result read and the
//     result dropped: the round trip and the server's work, the limit our client
//     layer can approach. "vs_libpq" is our time per query over libpq's.
//   - the server's own execution and planning time (EXPLAIN ANALYZE EXECUTE over a
//     sample of the same inputs). It leaves out the round trip, adds the timing
//     overhead and varies between runs; "vs_server" is our time per query over it.
//
// Streaming: the CESAR2 area export of 10,000 and of 50,000 areas into a sink that
// only counts bytes, against COPY (same statement) TO STDOUT through bare libpq on
// the open connection, its data read and dropped ("vs_copy" is our throughput over
// that), and the peak growth of the resident set during the export (the kernel's
// high-water mark, reset first).
//
// The data lives in a database of this benchmark's own, korvane_bench_storage_queries,
// built once from the migrations and the data script and reused while neither
// changes (a key of both is kept in the database); delete it to start afresh.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <pqxx/pqxx>

#include "bench/support/bench_database.hpp"
#include "bench/support/copy_out.hpp"
#include "bench/support/memory.hpp"
#include "internal/storage/fiber_area_sql.hpp"
#include "internal/storage/like_pattern.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/storage.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::storage {
namespace {

constexpr const char* kDatabase = "korvane_bench_storage_queries";

testsupport::DatabaseInfo benchDatabase() {
  static const testsupport::DatabaseInfo info = bench::EnsureBenchDatabase(
      kDatabase,
      {bench::ReadTextFile(std::filesystem::path(KORVANE_SOURCE_DIR) / "bench" / "storage_queries_data.sql")});
  return info;
}

struct Bench {
  std::unique_ptr<pool::Pool> db;
  std::optional<Storage> store;
};

// One connection only: the timed queries and both references then run on the
// same connection, with the same prepared statements.
Bench& bench() {
  static Bench b = [] {
    Bench out;
    auto db = pool::Pool::Open({.connection_string = benchDatabase().ConnectionString(), .max_open = 1, .max_idle = 1});
    if (!db) {
      throw std::runtime_error(db.error().Message());
    }
    out.db = std::move(*db);
    out.store = Storage::NewFromDB(*out.db);
    return out;
  }();
  return b;
}

pqxx::result sample(const std::string& sql) {
  pqxx::connection conn(benchDatabase().ConnectionString());
  pqxx::nontransaction q(conn);
  return q.exec(sql);
}

// The parameters of input i of a benchmarked statement, as the storage sends them.
using ParamsOf = std::function<std::vector<std::string>(std::size_t i)>;

// Runs the prepared statement `name` once through bare libpq, reads every value
// of the result and drops it. False (with libpq's message on stderr) on failure.
bool libpqOnce(PGconn* conn, const std::string& name, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* res =
      PQexecPrepared(conn, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
  const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
  if (ok) {
    std::size_t bytes = 0;
    const int rows = PQntuples(res);
    const int cols = PQnfields(res);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        benchmark::DoNotOptimize(PQgetvalue(res, r, c));
        bytes += static_cast<std::size_t>(PQgetlength(res, r, c));
      }
    }
    benchmark::DoNotOptimize(bytes);
  } else {
    std::fprintf(stderr, "libpq %s: %s", name.c_str(), PQerrorMessage(conn));
  }
  PQclear(res);
  return ok;
}

double jsonNumberAfter(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\":");
  if (at == std::string::npos) {
    return 0;
  }
  return std::strtod(text.c_str() + at + key.size() + 3, nullptr);
}

// The server's mean execution and planning time, in microseconds, of the prepared
// statement `name` over inputs 0..n-1.
struct ServerTime {
  double exec_us = 0;
  double plan_us = 0;
};

ServerTime serverTime(const std::string& name, const ParamsOf& params_of, std::size_t n) {
  ServerTime t;
  auto lease = bench().db->Acquire(core::Context::Background());
  if (!lease) {
    return t;
  }
  pqxx::nontransaction q(lease->Connection());
  for (std::size_t i = 0; i < n; ++i) {
    std::string args;
    for (const auto& p : params_of(i)) {
      args += (args.empty() ? "" : ", ") + bench::SQLLiteral(p);
    }
    const auto plan = q.exec1(fmt::format("EXPLAIN (ANALYZE, FORMAT JSON) EXECUTE {}({})", name, args));
    const std::string text = plan[0].as<std::string>();
    t.exec_us += jsonNumberAfter(text, "Execution Time") * 1000;
    t.plan_us += jsonNumberAfter(text, "Planning Time") * 1000;
  }
  t.exec_us /= static_cast<double>(n);
  t.plan_us /= static_cast<double>(n);
  return t;
}

// Each iteration runs `query(i)`, then the prepared statement `name` with the
// same input through bare libpq, so that both see the same plan cache and the same
// load; the iteration's time is ours alone. The server's times follow over a sample
// of the inputs.
template <typename Query>
void measure(benchmark::State& state, const std::string& name, const ParamsOf& params_of, Query query) {
  using Clock = std::chrono::steady_clock;
  std::int64_t rows = 0;
  std::size_t i = 0;
  double ours_s = 0;
  double libpq_s = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto got = query(i);
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    if (!got) {
      state.SkipWithError(got.error().Message().c_str());
      return;
    }
    rows += *got;
    state.SetIterationTime(ours);
    ours_s += ours;

    const std::vector<std::string> params = params_of(i++);
    auto lease = bench().db->Acquire(core::Context::Background());
    if (!lease) {
      state.SkipWithError(lease.error().Message().c_str());
      return;
    }
    const auto libpq_start = Clock::now();
    const bool ok = libpqOnce(bench::LibpqOf(*lease), name, params);
    libpq_s += std::chrono::duration<double>(Clock::now() - libpq_start).count();
    if (!ok) {
      state.SkipWithError("libpq reference failed");
      return;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  const double ours_us = ours_s * 1e6 / n;
  const double libpq_us = libpq_s * 1e6 / n;
  const ServerTime server = serverTime(name, params_of, std::min<std::size_t>(i, 200));
  state.counters["libpq_us"] = libpq_us;
  state.counters["vs_libpq"] = libpq_us > 0 ? ours_us / libpq_us : 0;
  state.counters["server_exec_us"] = server.exec_us;
  state.counters["server_plan_us"] = server.plan_us;
  state.counters["vs_server"] = server.exec_us > 0 ? ours_us / server.exec_us : 0;
  state.counters["rows_per_query"] = static_cast<double>(rows) / n;
}

// Rows of a list result, or 1 and 0 for a found or absent single row.
template <typename T>
core::Result<std::int64_t> counted(core::Result<std::vector<T>> got) {
  if (!got) return core::Fail(std::move(got.error()));
  return static_cast<std::int64_t>(got->size());
}
template <typename T>
core::Result<std::int64_t> counted(core::Result<std::optional<T>> got) {
  if (!got) return core::Fail(std::move(got.error()));
  return got->has_value() ? 1 : 0;
}

struct Point {
  double lat, lon;
};

const Point& pointAt(std::size_t i) {
  static const std::vector<Point> points = [] {
    std::vector<Point> out;
    for (const auto& row : sample("SELECT latitude, longitude FROM cached_nodes WHERE id % 997 = 0 ORDER BY id"))
      out.push_back({row[0].as<double>(), row[1].as<double>()});
    return out;
  }();
  return points[(i * 7) % points.size()];
}

// The point lookups' parameters: longitude, then latitude.
std::vector<std::string> pointParams(std::size_t i) {
  const Point& p = pointAt(i);
  return {detail::Float8Text(p.lon), detail::Float8Text(p.lat)};
}

void BM_FindNearestNodes(benchmark::State& state) {
  Storage& s = *bench().store;
  measure(
      state, "storage_find_nearest_nodes",
      [](std::size_t i) {
        auto params = pointParams(i);
        params.insert(params.end(), {"500", "10"});
        return params;
      },
      [&](std::size_t i) {
        const Point& p = pointAt(i);
        return counted(s.FindNearestNodes(core::Context::Background(), p.lat, p.lon, 500, 10));
      });
}

void BM_FindCESAR2AreasAtPoint(benchmark::State& state) {
  Storage& s = *bench().store;
  measure(state, "storage_find_cesar2_areas_at_point", pointParams, [&](std::size_t i) {
    const Point& p = pointAt(i);
    return counted(s.FindCESAR2AreasAtPoint(core::Context::Background(), p.lat, p.lon));
  });
}

void BM_LookupTWFZone(benchmark::State& state) {
  Storage& s = *bench().store;
  measure(state, "storage_lookup_twf_zone", pointParams, [&](std::size_t i) {
    const Point& p = pointAt(i);
    return counted(s.LookupTWFZone(core::Context::Background(), p.lat, p.lon));
  });
}

// The areas a point typically lies in: three neighbouring CESAR2 areas.
std::vector<AreaRef> areasFor(std::size_t i) {
  const auto base = static_cast<std::int64_t>(1 + (i * 7919) % 49990);
  return {{base, 2913}, {base + 1, 2913}, {base + 2, 2913}};
}

void BM_FindProductsForAreas(benchmark::State& state) {
  Storage& s = *bench().store;
  measure(
      state, "storage_find_products_for_areas",
      [](std::size_t i) -> std::vector<std::string> {
        std::vector<std::int64_t> oids;
        std::vector<std::int64_t> otypes;
        for (const AreaRef& a : areasFor(i)) {
          oids.push_back(a.DpOid);
          otypes.push_back(a.DpOtype);
        }
        return {detail::Int64ArrayLiteral(oids), detail::Int64ArrayLiteral(otypes)};
      },
      [&](std::size_t i) { return counted(s.FindProductsForAreas(core::Context::Background(), areasFor(i))); });
}

struct Address {
  std::string street, number, city;
};

const Address& addressAt(std::size_t i) {
  static const std::vector<Address> all = [] {
    std::vector<Address> a;
    for (const auto& row : sample("SELECT lower(street), street_number, lower(city) FROM telia_af34_cache"
                                  " WHERE id % 997 = 0 ORDER BY id"))
      a.push_back({row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::string>()});
    return a;
  }();
  return all[(i * 7) % all.size()];
}

void BM_LookupTWFAvailability(benchmark::State& state) {
  Storage& s = *bench().store;
  measure(
      state, "storage_lookup_twf_availability",
      [](std::size_t i) -> std::vector<std::string> {
        const Address& a = addressAt(i);
        return {EscapeLikePattern(a.street), a.number, a.city, a.street};
      },
      [&](std::size_t i) {
        const Address& a = addressAt(i);
        return counted(s.LookupTWFAvailability(core::Context::Background(), a.street, a.number, a.city));
      });
}

// --- Streaming ---

// Seconds COPY (the export's statement) TO STDOUT takes through bare libpq on the
// benchmark's open connection, its data read and dropped. 0 on failure.
double copySeconds(const std::string& org) {
  const detail::Statement st = detail::CESAR2AreaExport(org);
  auto lease = bench().db->Acquire(core::Context::Background());
  if (!lease) {
    return 0;
  }
  const bench::CopyOutResult res =
      bench::CopyOut(bench::LibpqOf(*lease), bench::InlineParameters(st.sql, st.params.Values()));
  benchmark::DoNotOptimize(res.bytes);
  return res.ok ? res.seconds : 0;
}

void BM_StreamCESAR2Areas(benchmark::State& state, const std::string& org) {
  Storage& s = *bench().store;
  std::int64_t records = 0;
  std::size_t bytes = 0;
  const long before_kb = bench::StatusKB("VmRSS");
  const bool peak_ok = bench::ResetPeakRSS();
  double seconds = 0;
  for (auto _ : state) {
    bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    auto res = s.StreamCESAR2Areas(core::Context::Background(), org, [&](std::string_view chunk) {
      bytes += chunk.size();
      return true;
    });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!res.status) {
      state.SkipWithError(res.status.error().Message().c_str());
      return;
    }
    records = res.count;
  }
  if (peak_ok) {
    state.counters["peak_growth_MiB"] = static_cast<double>(bench::StatusKB("VmHWM") - before_kb) / 1024;
  }
  double copy = 0;
  for (int k = 0; k < 3; ++k) copy += copySeconds(org);
  copy /= 3;
  const double ours = seconds / static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(records);
  state.counters["MB_per_s"] = static_cast<double>(bytes) / ours / 1e6;
  state.counters["copy_s"] = copy;
  state.counters["vs_copy"] = copy > 0 ? copy / ours : 0;
}

BENCHMARK(BM_FindNearestNodes)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_FindCESAR2AreasAtPoint)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_LookupTWFZone)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_FindProductsForAreas)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2);
BENCHMARK(BM_LookupTWFAvailability)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2);
BENCHMARK_CAPTURE(BM_StreamCESAR2Areas, areas_10000, std::string("1000"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_StreamCESAR2Areas, areas_50000, std::string(""))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace korvane::storage

BENCHMARK_MAIN();
