// The area streams through the real routes: the assembled server on a loopback port,
// the chunked answer read by libcurl and dropped. GET /api/v1/fiber-areas/stream
// with a nationwide radius: 50,000 areas with full geometry (export_stream_data.sql;
// 65-point polygons, about 2.5 KB of JSON each), and the 10,000 FMO areas alone.
// GET /api/v1/cesar2/areas/stream: the 20,000 CESAR2 areas, and one organisation's
// (about 200).
//
// The reference is COPY of the same query TO STDOUT through bare libpq on an already
// open connection, its data read and dropped: the fastest the server hands the rows
// out. "vs_copy" is the route's throughput in records over COPY's (goal: at least
// 0.8). "peak_growth_MiB" is how far the process's resident set (server and client
// together) rose above where it stood before the request, the kernel's high-water
// mark reset first; it should not grow with the number of areas.
//
// The data lives in korvane_bench_export_stream, built once (bench_database.hpp).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <libpq-fe.h>

#include "bench/support/bench_database.hpp"
#include "bench/support/copy_out.hpp"
#include "bench/support/loopback_server.hpp"
#include "bench/support/memory.hpp"
#include "internal/server/server.hpp"
#include "internal/storage/fiber_area_sql.hpp"
#include "tests/support/local_redis.hpp"

namespace korvane::server {
namespace {

constexpr const char* kDatabase = "korvane_bench_export_stream";

using Env = bench::LoopbackServer;

// Made on first use; shut down by shutdownEnv before the program exits.
std::optional<Env>& envSlot() {
  static std::optional<Env> slot;
  return slot;
}

void startEnv(Env& out) {
  out.Start(bench::EnsureBenchDatabase(kDatabase, {bench::ReadTextFile(std::filesystem::path(KORVANE_SOURCE_DIR) /
                                                                       "bench" / "export_stream_data.sql")}));
}

Env& env() {
  std::optional<Env>& slot = envSlot();
  if (!slot) {
    startEnv(slot.emplace());
  }
  return *slot;
}

}  // namespace

void shutdownEnv() {
  std::optional<Env>& slot = envSlot();
  if (!slot) {
    return;
  }
  slot->Shutdown();
  slot.reset();
}

namespace {

struct Fetched {
  bool ok = false;
  std::size_t bytes = 0;
};

// GETs `target` from the server, dropping the body; ok for a 200 whose body ends
// with the array's closing bracket.
Fetched fetch(const std::string& target) {
  Fetched out;
  char last = 0;
  struct Sink {
    Fetched* out;
    char* last;
  } sink{&out, &last};
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(env().server->Port()) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        auto* s = static_cast<Sink*>(user);
        s->out->bytes += n;
        if (n > 0) *s->last = data[n - 1];
        return n;
      });
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  out.ok = rc == CURLE_OK && status == 200 && (last == ']' || last == '\n');
  return out;
}

// Streams `target` three times and COPYs the route's query as often, setting the
// counters described at the top.
void measureStream(benchmark::State& state, const std::string& target, const storage::detail::Statement& st,
                   double records) {
  const std::string copy_sql = bench::InlineParameters(st.sql, st.params.Values());
  Env& e = env();
  double seconds = 0;
  std::size_t bytes = 0;
  long peak_kb = 0;
  for (auto _ : state) {
    const long before = bench::StatusKB("VmRSS");
    const bool peak_ok = bench::ResetPeakRSS();
    const auto start = std::chrono::steady_clock::now();
    const Fetched f = fetch(target);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!f.ok) {
      state.SkipWithError("stream failed");
      return;
    }
    bytes = f.bytes;
    if (peak_ok) peak_kb = std::max(peak_kb, bench::StatusKB("VmHWM") - before);
  }
  double copy = 0;
  std::size_t copy_bytes = 0;
  for (int k = 0; k < 3; ++k) {
    const bench::CopyOutResult c = bench::CopyOut(e.reference, copy_sql);
    if (!c.ok) {
      state.SkipWithError("COPY failed");
      return;
    }
    copy += c.seconds;
    copy_bytes = c.bytes;
  }
  copy /= 3;
  const double ours = seconds / static_cast<double>(state.iterations());
  state.counters["records"] = records;
  state.counters["MB_per_s"] = static_cast<double>(bytes) / ours / 1e6;
  state.counters["copy_s"] = copy;
  state.counters["copy_MB_per_s"] = static_cast<double>(copy_bytes) / copy / 1e6;
  state.counters["vs_copy"] = copy / ours;
  state.counters["peak_growth_MiB"] = static_cast<double>(peak_kb) / 1024;
}

// range(0): 0 for every area, 1 for the FMO areas alone.
void BM_StreamFiberAreasRoute(benchmark::State& state) {
  const bool fmo_only = state.range(0) == 1;
  const std::string target =
      std::string("/api/v1/fiber-areas/stream?lat=59&lon=18&radius=500000") + (fmo_only ? "&source=telia_fmo" : "");
  storage::FiberAreaQuery query;
  query.Lat = 59;
  query.Lon = 18;
  query.RadiusM = 500000;
  if (fmo_only) query.Sources = {"telia_fmo"};
  measureStream(state, target, storage::detail::FiberAreaPointQuery(query), fmo_only ? 10000 : 50000);
}

// range(0): 0 for every CESAR2 area, 1 for those of organisation 1000 alone.
void BM_StreamCESAR2AreasRoute(benchmark::State& state) {
  const bool one_org = state.range(0) == 1;
  const std::string org = one_org ? "1000" : "";
  const std::string target = "/api/v1/cesar2/areas/stream" + (one_org ? "?org_id=" + org : std::string());
  // Areas 20,001 to 40,000 carry org_unit_id 1000 + i % 99.
  const double records = one_org ? 202 : 20000;
  measureStream(state, target, storage::detail::CESAR2AreaExport(org), records);
}

BENCHMARK(BM_StreamFiberAreasRoute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StreamCESAR2AreasRoute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace korvane::server

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  korvane::server::shutdownEnv();
  return 0;
}
