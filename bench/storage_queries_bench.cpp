// The storage queries at national scale: 1,000,000 cached CESAR2 nodes, 100,000
// fibre areas and 1,000,000 AF34 cache rows (storage_queries_data.sql).
//
// Availability path: each query runs over a rotating set of realistic inputs (node
// positions, area keys, cached addresses). Besides the time per query the counters
// give the server's own execution and planning time of the same prepared statement
// on the same connection (EXPLAIN ANALYZE EXECUTE over a sample of the same inputs)
// and "vs_server", the time per query over the server's execution time.
//
// Streaming: the CESAR2 area export of 10,000 and of 50,000 areas into a sink that
// only counts bytes, against `psql -c "COPY (same statement) TO STDOUT"` as the
// reference ("vs_copy" is our throughput over psql's), and the peak growth of the
// resident set during the export (the kernel's high-water mark, reset first).
//
// The data lives in a database of this benchmark's own, korvane_bench_storage_queries,
// built once from the migrations and the data script and reused while neither
// changes (a key of both is kept in the database); delete it to start afresh.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <pqxx/pqxx>

#include "internal/storage/fiber_area_sql.hpp"
#include "internal/storage/like_pattern.hpp"
#include "internal/storage/storage.hpp"
#include "tests/support/migrations.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::storage {
namespace {

constexpr const char* kDatabase = "korvane_bench_storage_queries";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string dataScript() {
  return readFile(std::filesystem::path(KORVANE_SOURCE_DIR) / "bench" / "storage_queries_data.sql");
}

// FNV-1a over the migrations and the data script.
std::string dataKey() {
  std::string all = dataScript();
  for (const auto& file : testsupport::MigrationFiles()) {
    all += file.filename().string();
    all += readFile(file);
  }
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : all) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

testsupport::DatabaseInfo benchDatabase() {
  testsupport::DatabaseInfo info = testsupport::ClusterAdmin();
  info.name = kDatabase;
  return info;
}

// Makes sure the benchmark database holds the current data; builds it when not.
void ensureData() {
  const std::string key = dataKey();
  pqxx::connection admin(testsupport::ClusterAdmin().ConnectionString());
  pqxx::nontransaction q(admin);
  if (!q.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", kDatabase).empty()) {
    try {
      pqxx::connection conn(benchDatabase().ConnectionString());
      pqxx::nontransaction check(conn);
      if (check.exec1("SELECT key FROM bench_data_key")[0].as<std::string>() == key) {
        return;
      }
    } catch (const std::exception&) {
      // Half-built or older: build again.
    }
    q.exec(fmt::format("DROP DATABASE {} WITH (FORCE)", kDatabase));
  }
  std::fprintf(stderr, "building %s (about a minute)...\n", kDatabase);
  q.exec(fmt::format("CREATE DATABASE {} ENCODING 'UTF8' LOCALE 'C.UTF-8' TEMPLATE template0", kDatabase));
  testsupport::ApplyMigrations(benchDatabase().ConnectionString());
  pqxx::connection conn(benchDatabase().ConnectionString());
  pqxx::nontransaction fill(conn);
  fill.exec(dataScript());
  fill.exec("CREATE TABLE bench_data_key (key text NOT NULL)");
  fill.exec_params("INSERT INTO bench_data_key VALUES ($1)", key);
}

struct Bench {
  std::unique_ptr<pool::Pool> db;
  std::optional<Storage> store;
};

// One connection only: the timed queries and the EXPLAIN of their prepared
// statements then run on the same connection.
Bench& bench() {
  static Bench b = [] {
    ensureData();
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

// The server's mean execution and planning time, in microseconds, of the prepared
// statement `name` over the given parameter lists (SQL literals).
struct ServerTime {
  double exec_us = 0;
  double plan_us = 0;
};

double jsonNumberAfter(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\":");
  if (at == std::string::npos) {
    return 0;
  }
  return std::strtod(text.c_str() + at + key.size() + 3, nullptr);
}

ServerTime serverTime(const std::string& name, const std::vector<std::string>& literal_args) {
  ServerTime t;
  auto lease = bench().db->Acquire(core::Context::Background());
  if (!lease) {
    return t;
  }
  pqxx::nontransaction q(lease->Connection());
  for (const auto& args : literal_args) {
    const auto plan = q.exec1(fmt::format("EXPLAIN (ANALYZE, FORMAT JSON) EXECUTE {}({})", name, args));
    const std::string text = plan[0].as<std::string>();
    t.exec_us += jsonNumberAfter(text, "Execution Time") * 1000;
    t.plan_us += jsonNumberAfter(text, "Planning Time") * 1000;
  }
  t.exec_us /= static_cast<double>(literal_args.size());
  t.plan_us /= static_cast<double>(literal_args.size());
  return t;
}

// A text as an SQL literal (standard-conforming strings: only quotes are doubled).
std::string lit(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

void report(benchmark::State& state, const ServerTime& server, std::int64_t rows, double wall_s) {
  const double per_query_us = wall_s * 1e6 / static_cast<double>(state.iterations());
  state.counters["server_exec_us"] = server.exec_us;
  state.counters["server_plan_us"] = server.plan_us;
  state.counters["rows_per_query"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.counters["vs_server"] = server.exec_us > 0 ? per_query_us / server.exec_us : 0;
}

// Runs `query(i)` once per iteration; returns the wall time of all of them and
// adds up the rows they returned.
template <typename Query>
double timed(benchmark::State& state, std::int64_t& rows, Query query) {
  std::size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto got = query(i++);
    if (!got) {
      state.SkipWithError(got.error().Message().c_str());
      break;
    }
    rows += *got;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Point {
  double lat, lon;
};

const std::vector<Point>& nodePoints() {
  static const std::vector<Point> points = [] {
    std::vector<Point> out;
    for (const auto& row : sample("SELECT latitude, longitude FROM cached_nodes WHERE id % 997 = 0 ORDER BY id"))
      out.push_back({row[0].as<double>(), row[1].as<double>()});
    return out;
  }();
  return points;
}

std::vector<std::string> pointArgs(std::size_t n, bool lon_first, const std::string& extra = "") {
  std::vector<std::string> out;
  const auto& pts = nodePoints();
  for (std::size_t i = 0; i < n && i < pts.size(); ++i) {
    const auto& p = pts[i * 7 % pts.size()];
    out.push_back(lon_first ? fmt::format("{}, {}{}", p.lon, p.lat, extra) : fmt::format("{}, {}{}", p.lat, p.lon, extra));
  }
  return out;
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

const Point& pointAt(std::size_t i) {
  const auto& pts = nodePoints();
  return pts[(i * 7) % pts.size()];
}

void BM_FindNearestNodes(benchmark::State& state) {
  Storage& s = *bench().store;
  std::int64_t rows = 0;
  const double wall = timed(state, rows, [&](std::size_t i) {
    const Point& p = pointAt(i);
    return counted(s.FindNearestNodes(core::Context::Background(), p.lat, p.lon, 500, 10));
  });
  report(state, serverTime("storage_find_nearest_nodes", pointArgs(200, true, ", 500, 10")), rows, wall);
}

void BM_FindCESAR2AreasAtPoint(benchmark::State& state) {
  Storage& s = *bench().store;
  std::int64_t rows = 0;
  const double wall = timed(state, rows, [&](std::size_t i) {
    const Point& p = pointAt(i);
    return counted(s.FindCESAR2AreasAtPoint(core::Context::Background(), p.lat, p.lon));
  });
  report(state, serverTime("storage_find_cesar2_areas_at_point", pointArgs(200, true)), rows, wall);
}

void BM_LookupTWFZone(benchmark::State& state) {
  Storage& s = *bench().store;
  std::int64_t rows = 0;
  const double wall = timed(state, rows, [&](std::size_t i) {
    const Point& p = pointAt(i);
    return counted(s.LookupTWFZone(core::Context::Background(), p.lat, p.lon));
  });
  report(state, serverTime("storage_lookup_twf_zone", pointArgs(200, true)), rows, wall);
}

// The areas a point typically lies in: three neighbouring CESAR2 areas.
std::vector<AreaRef> areasFor(std::size_t i) {
  const auto base = static_cast<std::int64_t>(1 + (i * 7919) % 49990);
  return {{base, 2913}, {base + 1, 2913}, {base + 2, 2913}};
}

void BM_FindProductsForAreas(benchmark::State& state) {
  Storage& s = *bench().store;
  std::int64_t rows = 0;
  const double wall = timed(state, rows, [&](std::size_t i) {
    return counted(s.FindProductsForAreas(core::Context::Background(), areasFor(i)));
  });
  std::vector<std::string> args;
  for (std::size_t k = 0; k < 200; ++k) {
    const auto a = areasFor(k);
    args.push_back(fmt::format("'{{{},{},{}}}', '{{2913,2913,2913}}'", a[0].DpOid, a[1].DpOid, a[2].DpOid));
  }
  report(state, serverTime("storage_find_products_for_areas", args), rows, wall);
}

struct Address {
  std::string street, number, city;
};

const std::vector<Address>& addresses() {
  static const std::vector<Address> out = [] {
    std::vector<Address> a;
    for (const auto& row : sample("SELECT lower(street), street_number, lower(city) FROM telia_af34_cache"
                                  " WHERE id % 997 = 0 ORDER BY id"))
      a.push_back({row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::string>()});
    return a;
  }();
  return out;
}

void BM_LookupTWFAvailability(benchmark::State& state) {
  Storage& s = *bench().store;
  const auto& all = addresses();
  std::int64_t rows = 0;
  const double wall = timed(state, rows, [&](std::size_t i) {
    const Address& a = all[(i * 7) % all.size()];
    return counted(s.LookupTWFAvailability(core::Context::Background(), a.street, a.number, a.city));
  });
  std::vector<std::string> args;
  for (std::size_t k = 0; k < 200; ++k) {
    const Address& a = all[(k * 7) % all.size()];
    args.push_back(fmt::format("{}, {}, {}, {}", lit(EscapeLikePattern(a.street)), lit(a.number), lit(a.city),
                               lit(a.street)));
  }
  report(state, serverTime("storage_lookup_twf_availability", args), rows, wall);
}

// --- Streaming ---

long statusKB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      return std::stol(line.substr(key.size() + 1));
    }
  }
  return 0;
}

bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// Seconds psql takes to COPY the export's statement to /dev/null.
double copySeconds(const std::string& org) {
  detail::Statement st = detail::CESAR2AreaExport(org);
  std::string sql = st.sql;
  // Literal parameters, last first so that $1 does not eat $10.
  for (std::size_t n = st.params.Size(); n >= 1; --n) {
    const std::string placeholder = "$" + std::to_string(n);
    sql.replace(sql.find(placeholder), placeholder.size(), lit(st.params.Values()[n - 1]));
  }
  const auto db = benchDatabase();
  const std::string cmd = fmt::format("psql -X -q -h {} -p {} -U {} -d {} -c \"COPY ({}) TO STDOUT\" > /dev/null",
                                      db.host, db.port, db.user, db.name, sql);
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) {
    return 0;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StreamCESAR2Areas(benchmark::State& state, const std::string& org) {
  Storage& s = *bench().store;
  std::int64_t records = 0;
  std::size_t bytes = 0;
  const long before_kb = statusKB("VmRSS");
  const bool peak_ok = resetPeak();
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
    state.counters["peak_growth_MiB"] = static_cast<double>(statusKB("VmHWM") - before_kb) / 1024;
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

BENCHMARK(BM_FindNearestNodes)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FindCESAR2AreasAtPoint)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LookupTWFZone)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FindProductsForAreas)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LookupTWFAvailability)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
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
