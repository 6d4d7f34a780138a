// The AF34 cache store at national scale: 1,000,000 and 3,000,000 cached rows.
//
// Lookup and merge upsert: LookupByAddress (the statement every address
// availability request runs) and UpsertAF34SearchRow over rotating inputs taken
// from the table, each iteration followed by the same prepared statement with the
// same input through bare libpq on the same connection (PQexecPrepared, every
// value read). Counters: p50_us and p99_us of ours, libpq_p50_us and libpq_p99_us
// of the reference, and vs_libpq_p50 / vs_libpq_p99 (ours over libpq).
//
// Batch: UpsertBatch of 100,000 portal-like rows into an empty table, then the
// same rows again into the table where every one of them exists, against COPY of
// the same rows (same values) into an empty twin table with the same columns,
// constraints and indexes, through bare libpq on the same connection. Counters:
// rows_per_s of each and vs_copy (ours over COPY's rate).
//
// The data lives in databases of this benchmark's own, korvane_bench_af34_1m and
// korvane_bench_af34_3m (built once, about one and three minutes, and reused while
// the migrations do not change), and korvane_bench_af34_batch for the batch runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <pqxx/pqxx>

#include "bench/support/bench_database.hpp"
#include "bench/support/copy_out.hpp"
#include "internal/backend/telia/state/af34_cache_columns.hpp"
#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::telia {
namespace {

using Clock = std::chrono::steady_clock;

// The rows of a database of `rows` rows: addresses over 290 cities and 40,000
// streets, one row in ten with entrance B, one in fifty negative; portal rows
// carry TWF data and a reply of about 300 bytes.
std::string dataScript(std::int64_t rows) {
  return fmt::format(R"(
INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id,
  twf_connection_point, twf_o_node, twf_o_node_fqn, twf_delivery_normal, twf_fixed_price, twf_class,
  twf_capacity_color, twf_offers, twf_walkway, copper_coverage_area, copper_line_length, coord_x, coord_y,
  raw_response, twf_free_single, twf_free_pair, fiber_area, fiber_area_phase, fiber_area_products,
  source, updated_at, twf_refreshed_at)
SELECT 'VÄGEN ' || (i % 40000), (1 + i / 40000)::text, CASE WHEN i % 10 = 0 THEN 'B' ELSE '' END,
  'ORT ' || ((i % 40000) % 290), lpad((10000 + i % 89999)::text, 5, '0'),
  CASE WHEN i % 50 = 0 THEN 'NF-' || i ELSE 'P' || i END,
  CASE WHEN i % 50 = 0 THEN NULL ELSE 'NTP ' || (i % 97) END,
  CASE WHEN i % 50 = 0 THEN NULL ELSE 'ST' || (i % 3000) END,
  CASE WHEN i % 50 = 0 THEN NULL ELSE 'SE.ST' || (i % 3000) END,
  CASE WHEN i % 50 = 0 THEN NULL ELSE 20 END, CASE WHEN i % 50 = 0 THEN NULL ELSE true END,
  CASE WHEN i % 50 = 0 THEN NULL ELSE 'B' END, CASE WHEN i % 50 = 0 THEN NULL ELSE 1 + i % 3 END,
  CASE WHEN i % 50 = 0 THEN NULL ELSE 'Multi User MRC=3 NRC=1; Single User MRC=2 NRC=1' END,
  CASE WHEN i % 50 = 0 THEN NULL ELSE 'W' || (i % 7) END,
  CASE WHEN i % 3 = 0 THEN 'KS' || (i % 500) END, CASE WHEN i % 3 = 0 THEN '1200-1500 m' END,
  7000000 + i % 100000, 1500000 + i % 100000,
  CASE WHEN i % 50 = 0 THEN NULL ELSE jsonb_build_object('accesses', jsonb_build_array(
    jsonb_build_object('product', 'TWF', 'pointId', 'P' || i, 'connectionPoint', 'NTP ' || (i % 97),
      'oNode', 'ST' || (i % 3000), 'freeSingle', i % 5, 'freePair', i % 3),
    jsonb_build_object('product', 'Copper', 'station', 'KS' || (i % 500), 'length', '1200-1500 m'))) END,
  CASE WHEN i % 50 = 0 THEN NULL ELSE i % 5 END, CASE WHEN i % 50 = 0 THEN NULL ELSE i % 3 END,
  'FMO-' || (i % 5000), 'Eftermarknadsfas', ARRAY['Villa', 'Fastighet'],
  CASE WHEN i % 50 = 0 THEN 'af34-not-found' ELSE 'bff' END,
  now() - (i % 1000) * interval '1 hour', CASE WHEN i % 50 = 0 THEN NULL ELSE now() END
FROM generate_series(1, {}) AS i)",
                     rows);
}

testsupport::DatabaseInfo benchDatabase(const std::string& name) {
  testsupport::DatabaseInfo info = testsupport::ClusterAdmin();
  info.name = name;
  return info;
}

// One pool of one connection per database: the timed calls and the libpq
// reference run on the same connection with the same prepared statements.
struct Bench {
  std::string name;
  std::unique_ptr<pool::Pool> db;
};

Bench& bench(std::int64_t rows) {
  static std::map<std::int64_t, std::unique_ptr<Bench>> all;
  auto& b = all[rows];
  if (!b) {
    b = std::make_unique<Bench>();
    b->name = rows == 0 ? "korvane_bench_af34_batch" : fmt::format("korvane_bench_af34_{}m", rows / 1000000);
    std::vector<std::string> data;
    if (rows > 0) {
      data = {dataScript(rows), "VACUUM ANALYZE telia_af34_cache"};
    }
    bench::EnsureBenchDatabase(b->name, data);
    auto db = pool::Pool::Open(
        {.connection_string = benchDatabase(b->name).ConnectionString(), .max_open = 1, .max_idle = 1});
    if (!db) {
      throw std::runtime_error(db.error().Message());
    }
    b->db = std::move(*db);
  }
  return *b;
}

pqxx::result sample(const std::string& database, const std::string& sql) {
  pqxx::connection conn(benchDatabase(database).ConnectionString());
  pqxx::nontransaction q(conn);
  return q.exec(sql);
}

// Runs the prepared statement `name` once through bare libpq and reads every
// value. False (with libpq's message on stderr) on failure.
bool libpqOnce(PGconn* conn, const std::string& name, const std::vector<detail::Param>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  PGresult* res =
      PQexecPrepared(conn, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
  const auto status = PQresultStatus(res);
  const bool ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
  if (ok) {
    std::size_t bytes = 0;
    for (int r = 0; r < PQntuples(res); ++r) {
      for (int c = 0; c < PQnfields(res); ++c) {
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

double percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// Each iteration runs `ours(2k)`, then the prepared statement `name` with
// `params_of(2k + 1)` through bare libpq; only ours counts as the iteration's
// time. The two take neighbouring inputs of the same kind rather than the same
// one, so that neither finds the pages the other just read in the cache.
void measure(benchmark::State& state, Bench& b, const std::string& name,
             const std::function<std::vector<detail::Param>(std::size_t)>& params_of,
             const std::function<core::Status(std::size_t)>& ours) {
  std::vector<double> ours_us;
  std::vector<double> libpq_us;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto st = ours(2 * i);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!st) {
      state.SkipWithError(st.error().Message().c_str());
      return;
    }
    state.SetIterationTime(took);
    ours_us.push_back(took * 1e6);

    const auto params = params_of(2 * i++ + 1);
    auto lease = b.db->Acquire(core::Context::Background());
    if (!lease) {
      state.SkipWithError(lease.error().Message().c_str());
      return;
    }
    const auto libpq_start = Clock::now();
    const bool ok = libpqOnce(bench::LibpqOf(*lease), name, params);
    libpq_us.push_back(std::chrono::duration<double>(Clock::now() - libpq_start).count() * 1e6);
    if (!ok) {
      state.SkipWithError("libpq reference failed");
      return;
    }
  }
  const double p50 = percentile(ours_us, 0.50), p99 = percentile(ours_us, 0.99);
  const double l50 = percentile(libpq_us, 0.50), l99 = percentile(libpq_us, 0.99);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["libpq_p50_us"] = l50;
  state.counters["libpq_p99_us"] = l99;
  state.counters["vs_libpq_p50"] = l50 > 0 ? p50 / l50 : 0;
  state.counters["vs_libpq_p99"] = l99 > 0 ? p99 / l99 : 0;
}

struct Address {
  std::string city, street, number, entrance;
};

// Cached addresses as callers write them: lower case, so upper() has work to do.
const std::vector<Address>& addresses(std::int64_t rows) {
  static std::map<std::int64_t, std::vector<Address>> all;
  auto& a = all[rows];
  if (a.empty()) {
    for (const auto& row : sample(bench(rows).name,
                                  "SELECT lower(city), lower(street), street_number, entrance FROM telia_af34_cache"
                                  " WHERE id % 997 = 0 ORDER BY id")) {
      a.push_back(
          {row[0].as<std::string>(), row[1].as<std::string>(), row[2].as<std::string>(), row[3].as<std::string>()});
    }
  }
  return a;
}

void BM_LookupByAddress(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  Bench& b = bench(rows);
  const auto& a = addresses(rows);
  AF34CacheStore store(*b.db);
  auto at = [&](std::size_t i) -> const Address& { return a[(i * 7) % a.size()]; };
  measure(
      state, b, "telia_af34_lookup_address",
      [&](std::size_t i) -> std::vector<detail::Param> {
        const Address& x = at(i);
        return {x.street, x.number, x.entrance, x.city};
      },
      [&](std::size_t i) -> core::Status {
        const Address& x = at(i);
        auto got = store.LookupByAddress(core::Context::Background(), x.city, x.street, x.number, x.entrance);
        if (!got) return core::Fail(std::move(got.error()));
        if (!got->has_value()) return core::Fail(core::Error("address not found: " + x.street));
        return {};
      });
}

// An AF34 answer for a cached point id: copper and FMO data and a reply of about
// 400 bytes, as the refresh writes it.
AF34CacheRow mergeRow(std::int64_t n) {
  AF34CacheRow r;
  r.Street = fmt::format("VÄGEN {}", n % 40000);
  r.StreetNumber = std::to_string(1 + n / 40000);
  r.City = fmt::format("ORT {}", (n % 40000) % 290);
  r.PointID = fmt::format("P{}", n);
  r.CopperCoverageArea = fmt::format("KS{}", n % 500);
  r.CopperLineLength = "900-1100 m";
  r.CopperCabinet = "KC 4";
  r.CoordX = 7000000 + n % 100000;
  r.CoordY = 1500000 + n % 100000;
  r.FiberArea = fmt::format("FMO-{}", n % 5000);
  r.FiberAreaPhase = "Eftermarknadsfas";
  r.FiberAreaProducts = std::vector<std::string>{"Villa"};
  r.RawResponse = fmt::format(
      R"({{"RequestAddress":{{"City":"{}","Street":"{}","Number":"{}"}},"Status":"yes","ErrorCode":"000",)"
      R"("FiberExists":true,"FMOAreas":[{{"AreaCode":"{}","Phase":"Eftermarknadsfas","AvailableProducts":["Villa"]}}],)"
      R"("CopperInfo":[{{"Station":"{}","KC":"KC 4","Length":"900-1100 m"}}],"PointID2":"{}"}})",
      r.City, r.Street, r.StreetNumber, r.FiberArea, r.CopperCoverageArea, r.PointID);
  r.Source = "af34-sync";
  return r;
}

std::vector<detail::Param> mergeParams(const AF34CacheRow& r) {
  return {r.Street,
          r.StreetNumber,
          r.Entrance,
          r.City,
          r.PostalCode,
          r.PointID,
          detail::nullStr(r.CopperCoverageArea),
          detail::nullStr(r.CopperLineLength),
          detail::nullStr(r.CopperCabinet),
          detail::nullStr(r.CopperPeriod),
          detail::nullInt(r.CoordX),
          detail::nullInt(r.CoordY),
          detail::nullStr(r.FiberArea),
          detail::nullStr(r.FiberAreaPhase),
          detail::textArray(r.FiberAreaProducts),
          r.RawResponse,
          r.Source,
          detail::NowText()};
}

void BM_MergeUpsert(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  Bench& b = bench(rows);
  AF34CacheStore store(*b.db);
  // Positive rows spread over the table.
  auto n = [&](std::size_t i) {
    const auto k = 1 + static_cast<std::int64_t>((i * 7919) % static_cast<std::size_t>(rows - 1));
    return k % 50 == 0 ? k + 1 : k;
  };
  measure(
      state, b, "telia_af34_merge_upsert", [&](std::size_t i) { return mergeParams(mergeRow(n(i))); },
      [&](std::size_t i) { return store.UpsertAF34SearchRow(core::Context::Background(), mergeRow(n(i))); });
}

// --- Batch ---

constexpr std::int64_t kBatchRows = 100000;

std::vector<AF34CacheRow> batchRows() {
  std::vector<AF34CacheRow> rows;
  rows.reserve(kBatchRows);
  for (std::int64_t i = 0; i < kBatchRows; ++i) {
    AF34CacheRow r = mergeRow(i);
    r.PostalCode = "90325";
    r.TWFConnectionPoint = fmt::format("NTP {}", i % 97);
    r.TWFONode = fmt::format("ST{}", i % 3000);
    r.TWFONodeFQN = "SE." + r.TWFONode;
    r.TWFDeliveryNormal = 20;
    r.TWFFixedPrice = true;
    r.TWFClass = "B";
    r.TWFCapacityColor = 1 + i % 3;
    r.TWFOffers = "Multi User MRC=3 NRC=1; Single User MRC=2 NRC=1";
    r.TWFWalkway = "W1";
    r.TWFFreeSingle = i % 5;
    r.TWFFreePair = i % 3;
    r.FiberAreaOrderable = true;
    r.Source = "csv";
    rows.push_back(std::move(r));
  }
  return rows;
}

// COPY text of the rows, with the values the full upsert sends.
std::string copyText(const std::vector<AF34CacheRow>& rows) {
  std::string out;
  const std::string now = detail::NowText();
  for (const auto& row : rows) {
    const auto params = detail::fullUpsertParams(row, now);
    for (std::size_t c = 0; c < params.size(); ++c) {
      if (c > 0) out.push_back('\t');
      if (!params[c]) {
        out += "\\N";
        continue;
      }
      for (char ch : *params[c]) {
        switch (ch) {
          case '\\': out += "\\\\"; break;
          case '\t': out += "\\t"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          default: out.push_back(ch);
        }
      }
    }
    out.push_back('\n');
  }
  return out;
}

bool execSimple(PGconn* conn, const std::string& sql) {
  PGresult* res = PQexec(conn, sql.c_str());
  const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
  if (!ok) std::fprintf(stderr, "libpq: %s", PQerrorMessage(conn));
  PQclear(res);
  return ok;
}

// Seconds a COPY of `text` into the empty twin takes (in one transaction, like the
// batch); 0 on failure.
double copySeconds(PGconn* conn, const std::string& text) {
  if (!execSimple(conn, "TRUNCATE bench_af34_twin")) return 0;
  const auto start = Clock::now();
  if (!execSimple(conn, "BEGIN")) return 0;
  PGresult* res = PQexec(conn, fmt::format("COPY bench_af34_twin ({}) FROM STDIN", detail::kAF34WriteColumns).c_str());
  bool ok = PQresultStatus(res) == PGRES_COPY_IN;
  PQclear(res);
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t at = 0; ok && at < text.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, text.size() - at);
    ok = PQputCopyData(conn, text.data() + at, static_cast<int>(n)) == 1;
  }
  ok = PQputCopyEnd(conn, ok ? nullptr : "aborted") == 1 && ok;
  while ((res = PQgetResult(conn)) != nullptr) {
    ok = ok && PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
  }
  ok = execSimple(conn, ok ? "COMMIT" : "ROLLBACK") && ok;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "COPY: %s", PQerrorMessage(conn));
    return 0;
  }
  return seconds;
}

void BM_UpsertBatch100k(benchmark::State& state) {
  Bench& b = bench(0);
  AF34CacheStore store(*b.db);
  const auto rows = batchRows();
  const std::string text = copyText(rows);
  {
    auto lease = b.db->Acquire(core::Context::Background());
    if (!lease || !execSimple(bench::LibpqOf(*lease),
                              "DROP TABLE IF EXISTS bench_af34_twin; "
                              "CREATE TABLE bench_af34_twin (LIKE telia_af34_cache INCLUDING ALL)")) {
      state.SkipWithError("create twin");
      return;
    }
  }
  double empty_s = 0, full_s = 0, copy_s = 0;
  for (auto _ : state) {
    {
      auto lease = b.db->Acquire(core::Context::Background());
      if (!lease || !execSimple(bench::LibpqOf(*lease), "TRUNCATE telia_af34_cache")) {
        state.SkipWithError("truncate");
        return;
      }
    }
    auto start = Clock::now();
    auto into_empty = store.UpsertBatch(core::Context::Background(), rows);
    const double e = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    auto into_full = store.UpsertBatch(core::Context::Background(), rows);
    const double f = std::chrono::duration<double>(Clock::now() - start).count();
    if (!into_empty.status || !into_full.status) {
      state.SkipWithError("upsert batch failed");
      return;
    }
    auto lease = b.db->Acquire(core::Context::Background());
    if (!lease) {
      state.SkipWithError("acquire");
      return;
    }
    const double c = copySeconds(bench::LibpqOf(*lease), text);
    if (c == 0) {
      state.SkipWithError("copy failed");
      return;
    }
    state.SetIterationTime(e);
    empty_s += e;
    full_s += f;
    copy_s += c;
  }
  const auto n = static_cast<double>(state.iterations());
  const double rows_n = static_cast<double>(kBatchRows);
  state.counters["empty_rows_per_s"] = rows_n * n / empty_s;
  state.counters["full_rows_per_s"] = rows_n * n / full_s;
  state.counters["copy_rows_per_s"] = rows_n * n / copy_s;
  state.counters["empty_vs_copy"] = copy_s / empty_s;
  state.counters["full_vs_copy"] = copy_s / full_s;
}

BENCHMARK(BM_LookupByAddress)
    ->Arg(1000000)
    ->Arg(3000000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(20000);
BENCHMARK(BM_MergeUpsert)
    ->Arg(1000000)
    ->Arg(3000000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(10000);
BENCHMARK(BM_UpsertBatch100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace korvane::telia

BENCHMARK_MAIN();
