// What logging a supplier call adds to it: the same call (request and reply bodies
// of 1 KiB, 20 KiB and 1 MiB, XML-like text that compresses as real replies do)
// unlogged, with the database logger, with the file logger and with both, against
// a fake peer on loopback that answers after 20 ms, like a real supplier.
//
// Counters of the logged runs:
//   logger_us  time spent inside the loggers per call (measured around them, so it
//              is free of the peer's jitter): what logging adds to a call;
//   ratio      logger_us over the time of the unlogged call of the same size;
//   added_us   the difference of the mean call times, logged minus unlogged
//              (end to end, jitter included).
// The unlogged run of each size runs first; the others compare with it.
//
// The database is this binary's own test database (scripts/services.sh must run).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "internal/backend/backend_api_logger.hpp"
#include "internal/backend/file_api_logger.hpp"
#include "internal/backend/gzip.hpp"
#include "internal/backend/http_client.hpp"
#include "internal/backend/logging_http_client.hpp"
#include "internal/backend/multi_api_logger.hpp"
#include "internal/ent/pool_client.hpp"
#include "internal/storage/pool/pool.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::backend {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPeerDelay = 20ms;

std::string xmlBody(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) {
    out += "<node id=\"" + std::to_string(i * 7919 % 100003) + "\"><name>Storgatan " + std::to_string(i % 97) +
           "</name><status>onnet</status></node>";
  }
  out.resize(size);
  return out;
}

// Passes each call on and adds up the time spent inside the wrapped logger.
class TimedLogger : public APILogger {
 public:
  explicit TimedLogger(APILogger& inner) : inner_(inner) {}

  core::Status LogRequest(core::Context& ctx, const CorrelationID& id, std::string_view backend,
                          std::string_view api_name, const HTTPRequest& req, std::string_view body) override {
    const auto start = Clock::now();
    auto st = inner_.LogRequest(ctx, id, backend, api_name, req, body);
    spent += Clock::now() - start;
    return st;
  }
  core::Status LogResponse(core::Context& ctx, const CorrelationID& id, int status, const Headers& headers,
                           std::string_view body, core::Duration duration, const core::Error* err) override {
    const auto start = Clock::now();
    auto st = inner_.LogResponse(ctx, id, status, headers, body, duration, err);
    spent += Clock::now() - start;
    if (!st) failures++;
    return st;
  }
  core::Status SetParseResult(core::Context& ctx, const CorrelationID& id, bool ok, const std::vector<ParseEntry>& w,
                              const std::vector<ParseEntry>& e) override {
    return inner_.SetParseResult(ctx, id, ok, w, e);
  }

  Clock::duration spent{};
  int failures = 0;

 private:
  APILogger& inner_;
};

// Everything one run needs, built once.
struct Rig {
  testsupport::FakePeer peer;
  std::unique_ptr<pool::Pool> pool;
  std::optional<ent::Client> client;
  std::unique_ptr<BackendAPILogger> db_logger;
  std::filesystem::path dir;
  std::unique_ptr<FileAPILogger> file_logger;
  std::unique_ptr<MultiAPILogger> both;
  HTTPClient http{HTTPClientOptions{}};
  std::map<std::size_t, double> unlogged_us;  // mean call time per body size

  Rig() {
    testsupport::TruncateTables({"backend_api_logs"});
    auto opened = pool::Pool::Open({testsupport::TestDatabase().ConnectionString(), 4, 4});
    if (!opened) {
      std::fprintf(stderr, "open pool: %s\n", opened.error().Message().c_str());
      std::exit(1);
    }
    pool = std::move(*opened);
    client.emplace(ent::NewClient(*pool));
    db_logger = std::make_unique<BackendAPILogger>(&*client, true);
    char tmpl[] = "/tmp/korvane-call-logging-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    auto made = NewFileAPILogger(dir);
    file_logger = std::move(*made);
    both = std::make_unique<MultiAPILogger>(std::vector<std::reference_wrapper<APILogger>>{*db_logger, *file_logger});
    for (std::size_t size : {1024u, 20 * 1024u, 1024 * 1024u}) {
      const std::string body = xmlBody(size);
      peer.On("POST", "/call/" + std::to_string(size), [body](const testsupport::RecordedRequest&) {
        std::this_thread::sleep_for(kPeerDelay);  // the supplier thinking
        return testsupport::FakeResponse{200, body, "text/xml"};
      });
    }
  }
  ~Rig() {
    db_logger.reset();
    client.reset();
    pool.reset();
    std::filesystem::remove_all(dir);
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

enum Mode { kUnlogged, kDatabase, kFile, kBoth };

void BM_Call(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  Rig& r = rig();
  APILogger* logger = nullptr;
  switch (mode) {
    case kDatabase: logger = r.db_logger.get(); break;
    case kFile: logger = r.file_logger.get(); break;
    case kBoth: logger = r.both.get(); break;
    case kUnlogged: break;
  }
  std::optional<TimedLogger> timed;
  std::optional<LoggingHTTPClient> logging;
  HTTPDoer* doer = &r.http;
  if (logger != nullptr) {
    timed.emplace(*logger);
    logging.emplace(r.http, *timed, "cesar2");
    doer = &*logging;
  }
  HTTPRequest req;
  req.method = "POST";
  req.url = r.peer.BaseURL() + "/call/" + std::to_string(size);
  req.body = xmlBody(size);
  req.headers.Set("Content-Type", "text/xml");
  req.credentials = Credentials::Basic("user", "secret");
  auto ctx = core::Context::Background();

  Clock::duration total{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto resp = doer->Do(ctx, req);
    total += Clock::now() - start;
    // The peer records every request it is sent and the benchmark reads none of
    // them: kept for a whole run, the 1 MiB bodies added up to gigabytes. Dropped
    // here, outside the measured span.
    r.peer.ClearRequests();
    if (!resp || resp->body.size() != size) {
      state.SkipWithError("call failed");
      return;
    }
  }
  const double mean_us =
      std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(state.iterations());
  if (mode == kUnlogged) {
    r.unlogged_us[size] = mean_us;
    return;
  }
  const double logger_us =
      std::chrono::duration<double, std::micro>(timed->spent).count() / static_cast<double>(state.iterations());
  state.counters["logger_us"] = logger_us;
  if (auto it = r.unlogged_us.find(size); it != r.unlogged_us.end()) {
    state.counters["ratio"] = logger_us / it->second;
    state.counters["added_us"] = mean_us - it->second;
  }
  if (timed->failures > 0) {
    state.SkipWithError("logger failed");
  }
}

// The parts of the database logger's time: compressing the two bodies of a call
// (the request's and the reply's, when above the inline limit) ...
void BM_GzipBodies(benchmark::State& state) {
  const std::string body = xmlBody(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    if (body.size() > kMaxInlineBodyBytes) {
      benchmark::DoNotOptimize(compressGzip(body));
      benchmark::DoNotOptimize(compressGzip(body));
    }
  }
}

// ... and writing one row without bodies, against one plain round trip to the
// database ("SELECT 1" on a pooled connection).
void BM_RoundTrip(benchmark::State& state) {
  Rig& r = rig();
  auto ctx = core::Context::Background();
  for (auto _ : state) {
    if (!r.pool->Ping(ctx)) {
      state.SkipWithError("ping failed");
      return;
    }
  }
}

void BM_RowInsert(benchmark::State& state) {
  Rig& r = rig();
  HTTPRequest req;
  req.url = r.peer.BaseURL() + "/call/0";
  auto ctx = core::Context::Background();
  for (auto _ : state) {
    const auto id = NewCorrelationID();
    (void)r.db_logger->LogRequest(ctx, id, "cesar2", "call", req, "");
    if (!r.db_logger->LogResponse(ctx, id, 200, Headers(), "", 20ms, nullptr)) {
      state.SkipWithError("insert failed");
      return;
    }
  }
}

void registerAll() {
  benchmark::RegisterBenchmark("BM_RoundTrip", BM_RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_RowInsert", BM_RowInsert)->UseRealTime()->Unit(benchmark::kMicrosecond);
  for (std::int64_t size : {1024, 20 * 1024, 1024 * 1024}) {
    benchmark::RegisterBenchmark("BM_GzipBodies", BM_GzipBodies)
        ->Arg(size)
        ->ArgName("bytes")
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (std::int64_t size : {1024, 20 * 1024, 1024 * 1024}) {
    for (int mode : {kUnlogged, kDatabase, kFile, kBoth}) {
      benchmark::RegisterBenchmark("BM_Call", BM_Call)
          ->Args({mode, size})
          ->ArgNames({"mode", "bytes"})
          ->Iterations(150)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace
}  // namespace korvane::backend

int main(int argc, char** argv) {
  korvane::backend::registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
