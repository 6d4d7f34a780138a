// strandel's CSV import at national scale: an AF34 cache export of 1,000,000 rows
// (about 190 MB), generated once into a temporary file.
//
// Parse: parseCacheCSV over the file, rows counted and dropped. Counter MB_per_s.
//
// Import: the CSV mode as the program runs it (count pass, then the write pass in
// transactions of -batch rows through AF34CacheStore::UpsertBatch) into an empty
// telia_af34_cache, against COPY of the same file (CSV form, same rows and values)
// into an empty twin table with the same columns, constraints, indexes and insert
// trigger (the announcement of new rows), through
// bare libpq in the same run. Counters: rows_per_s of each, vs_copy (ours over
// COPY's rate; goal at least 0.5) and peak_rss_MB of the process (the import
// streams, so this stays near the batch's size rather than the file's).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libpq-fe.h>

#include "internal/strandel/cache_csv.hpp"
#include "internal/strandel/program.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::strandel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kRows = 1000000;

const std::string& exportFile() {
  static const std::string path = [] {
    const auto p = std::filesystem::temp_directory_path() / fmt::format("strandel_bench_{}.csv", ::getpid());
    std::ofstream out(p, std::ios::binary);
    out << "street,street_number,entrance,city,postal_code,point_id,twf_connection_point,twf_o_node,"
           "twf_o_node_fqn,twf_delivery_normal,twf_delivery_fast,twf_fixed_price,twf_class,twf_capacity_color,"
           "twf_offers,twf_walkway,twc_max_bandwidth,twc_delivery_time,eth_se_max_bandwidth,eth_se_max_sla,"
           "eth_se_delivery_time,copper_coverage_area,copper_line_length,copper_cabinet,copper_period,"
           "ipse_max_bandwidth,coord_x,coord_y\n";
    for (std::int64_t i = 1; i <= kRows; ++i) {
      out << fmt::format(
          "Vägen {},{},{},Ort {},{:05},P{},NTP {},ST{},SE.ST{},20,10,true,B,{},\"Multi User MRC=3 NRC=1; Single "
          "User MRC=2 NRC=1\",W{},1000,15,10000,Gold,30,KS{},1200-1500 m,KC{},2024,500,{},{}\n",
          i % 40000, 1 + i / 40000, i % 10 == 0 ? "B" : "", i % 290, 10000 + i % 89999, i, i % 97, i % 3000, i % 3000,
          1 + i % 3, i % 7, i % 500, i % 80, 7000000 + i % 100000, 1500000 + i % 100000);
    }
    return p.string();
  }();
  return path;
}

struct RemoveExport {
  ~RemoveExport() {
    std::error_code ec;
    std::filesystem::remove(
        fmt::format("{}/strandel_bench_{}.csv", std::filesystem::temp_directory_path().string(), ::getpid()), ec);
  }
} remove_export;

void exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), PQerrorMessage(c));
    std::abort();
  }
  PQclear(r);
}

void startCopy(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) {
    std::fprintf(stderr, "copy: %s\n", PQerrorMessage(c));
    std::abort();
  }
  PQclear(r);
}

double peakRSSMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ParseCSV(benchmark::State& state) {
  const std::string& path = exportFile();
  const auto bytes = static_cast<double>(std::filesystem::file_size(path));
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    const auto t0 = Clock::now();
    const CSVCounts counts = parseCacheCSV(in, "csv", nullptr, [](telia::AF34CacheRow&&) { return true; });
    const std::chrono::duration<double> took = Clock::now() - t0;
    if (counts.rows != kRows) state.SkipWithError("row count");
    state.counters["MB_per_s"] = bytes / 1e6 / took.count();
  }
}

// COPY of the file itself into the twin table.
double copyRowsPerSecond(PGconn* c, const std::string& path) {
  exec(c, "DROP TABLE IF EXISTS af34_copy_twin");
  exec(c, "CREATE TABLE af34_copy_twin (LIKE telia_af34_cache INCLUDING ALL)");
  exec(c, "ALTER TABLE af34_copy_twin ALTER COLUMN source SET DEFAULT 'csv'");
  // LIKE copies no triggers; a COPY into the cache itself would announce its new rows.
  exec(c,
       "CREATE TRIGGER af34_copy_twin_notify_inserted AFTER INSERT ON af34_copy_twin "
       "REFERENCING NEW TABLE AS inserted_rows FOR EACH STATEMENT EXECUTE FUNCTION notify_af34_cache_inserted()");
  const auto t0 = Clock::now();
  startCopy(c,
            "COPY af34_copy_twin (street, street_number, entrance, city, postal_code, point_id, twf_connection_point, "
            "twf_o_node, twf_o_node_fqn, twf_delivery_normal, twf_delivery_fast, twf_fixed_price, twf_class, "
            "twf_capacity_color, twf_offers, twf_walkway, twc_max_bandwidth, twc_delivery_time, eth_se_max_bandwidth, "
            "eth_se_max_sla, eth_se_delivery_time, copper_coverage_area, copper_line_length, copper_cabinet, "
            "copper_period, ipse_max_bandwidth, coord_x, coord_y) FROM STDIN WITH (FORMAT csv, HEADER true, "
            "FORCE_NOT_NULL (entrance))");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    if (PQputCopyData(c, buf.data(), static_cast<int>(in.gcount())) != 1) std::abort();
  }
  if (PQputCopyEnd(c, nullptr) != 1) std::abort();
  PGresult* r = PQgetResult(c);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    std::fprintf(stderr, "copy: %s\n", PQerrorMessage(c));
    std::abort();
  }
  PQclear(r);
  while ((r = PQgetResult(c)) != nullptr) PQclear(r);
  const std::chrono::duration<double> took = Clock::now() - t0;
  exec(c, "DROP TABLE af34_copy_twin");
  return static_cast<double>(kRows) / took.count();
}

void BM_ImportCSV(benchmark::State& state) {
  const std::string& path = exportFile();
  const auto& db = testsupport::TestDatabase();
  PGconn* c = PQconnectdb(db.ConnectionString().c_str());
  if (PQstatus(c) != CONNECTION_OK) std::abort();
  for (auto _ : state) {
    exec(c, "TRUNCATE telia_af34_cache");
    std::ostringstream out;
    std::ostringstream err;
    const logging::PlainLogger log([](std::string_view) {}, [] { return core::TimePoint{}; });
    const Program p{.name = "strandel", .env = {"DATABASE_URL=" + db.URL()}, .out = out, .err = err, .log = log};
    const std::vector<std::string> args{"-file", path, "-batch", std::to_string(state.range(0))};
    const auto t0 = Clock::now();
    if (Run(p, args) != 0) state.SkipWithError("import failed");
    const std::chrono::duration<double> took = Clock::now() - t0;
    const double ours = static_cast<double>(kRows) / took.count();
    const double copy = copyRowsPerSecond(c, path);
    state.counters["rows_per_s"] = ours;
    state.counters["copy_rows_per_s"] = copy;
    state.counters["vs_copy"] = ours / copy;
    state.counters["peak_rss_MB"] = peakRSSMB();
  }
  exec(c, "TRUNCATE telia_af34_cache");
  PQfinish(c);
}

BENCHMARK(BM_ParseCSV)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportCSV)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(500)->Arg(5000);

}  // namespace
}  // namespace korvane::strandel

BENCHMARK_MAIN();
