// The HTTP server under load, next to a yardstick: the same trivial GET ("pong")
// served by
//   - our server layer alone (listener, dispatch, router, the handler),
//   - a minimal Boost.Beast server (asynchronous, one thread per core),
//   - our whole request chain (request id, a JSON log line to /dev/null, the two
//     HTTP collectors, the rate limiter widened, security headers, CORS).
// Load comes from wrk (same machine, same run): requests per second and latency
// p50/p99 for each. Then, without sockets, what the chain costs per request.
//
// Goal: the layer alone at 90% or more of Beast's requests per second.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/beast_server.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/http_server.hpp"
#include "internal/server/middleware.hpp"
#include "internal/server/router.hpp"

namespace korvane::bench {
namespace {

using server::Handler;
using server::Request;
using server::Response;
using server::Router;

struct WrkResult {
  double rps = 0;
  std::string p50, p99;
};

// Seconds of load per server; WRK_SECONDS overrides.
int loadSeconds() {
  const char* s = std::getenv("WRK_SECONDS");
  return s != nullptr ? std::atoi(s) : 5;
}

std::optional<WrkResult> runWrk(int port) {
  const std::string cmd = "wrk -t4 -c64 -d" + std::to_string(loadSeconds()) +
                          "s --latency http://127.0.0.1:" + std::to_string(port) + "/ping 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  if (::pclose(pipe) != 0) {
    std::fprintf(stderr, "wrk failed:\n%s\n", out.c_str());
    return std::nullopt;
  }
  WrkResult r;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) r.rps = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(\n\s+50%\s+(\S+))"))) r.p50 = m[1];
  if (std::regex_search(out, m, std::regex(R"(\n\s+99%\s+(\S+))"))) r.p99 = m[1];
  return r;
}

Router pingRouter() {
  Router router;
  router.Handle("GET", "/ping", [](Request&) {
    Response res;
    res.headers.Set("Content-Type", "text/plain");
    res.body = "pong";
    return res;
  });
  return router;
}

std::optional<WrkResult> loadOurs(Handler handler) {
  server::HTTPServerSettings settings;
  settings.host = "127.0.0.1";
  server::HTTPServer srv(settings, std::move(handler), [](Request&) { return handlers::PlainText(413, "x"); });
  if (!srv.Listen()) return std::nullopt;
  std::thread serving([&] { (void)srv.Serve(); });
  auto r = runWrk(srv.Port());
  (void)srv.Shutdown(core::Context::Background().WithTimeout(std::chrono::seconds(10)));
  serving.join();
  return r;
}

void compareUnderLoad() {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
    std::printf("wrk not found: load comparison skipped\n");
    return;
  }
  // Log lines go to /dev/null, as in a deployment whose output nobody reads.
  FILE* null = std::fopen("/dev/null", "w");
  logging::Get().SetOutput([null](std::string_view line) { std::fwrite(line.data(), 1, line.size(), null); });

  const Router router = pingRouter();
  const auto layer = loadOurs([&router](Request& r) { return router.Serve(r); });

  std::optional<WrkResult> beast;
  {
    BeastServer yardstick(static_cast<int>(std::thread::hardware_concurrency()));
    beast = runWrk(yardstick.Port());
  }

  server::RateLimiter limiter(1'000'000'000, 1'000'000'000);
  const Handler chain =
      server::BuildRequestChain(limiter, server::BuildCORSRules({"*"}), [&router](Request& r) { return router.Serve(r); });
  const auto whole = loadOurs(chain);

  logging::Get().SetOutput(nullptr);
  std::fclose(null);

  std::printf("%-28s %12s %10s %10s\n", "server (wrk -t4 -c64)", "requests/s", "p50", "p99");
  auto row = [](const char* name, const std::optional<WrkResult>& r) {
    if (r) std::printf("%-28s %12.0f %10s %10s\n", name, r->rps, r->p50.c_str(), r->p99.c_str());
  };
  row("Boost.Beast (yardstick)", beast);
  row("server layer", layer);
  row("server layer + whole chain", whole);
  if (layer && beast && beast->rps > 0) {
    std::printf("server layer / Beast: %.0f%% (goal: 90%% or more)\n", 100 * layer->rps / beast->rps);
  }
  std::fflush(stdout);
}

// What the chain adds per request, without sockets: the router alone against the
// router inside the six wrappers.
void BM_RouterOnly(benchmark::State& state) {
  const Router router = pingRouter();
  for (auto _ : state) {
    Request r;
    r.method = "GET";
    r.path = "/ping";
    r.remote_addr = "127.0.0.1:40000";
    benchmark::DoNotOptimize(router.Serve(r));
  }
}
BENCHMARK(BM_RouterOnly);

void BM_WholeChain(benchmark::State& state) {
  FILE* null = std::fopen("/dev/null", "w");
  logging::Get().SetOutput([null](std::string_view line) { std::fwrite(line.data(), 1, line.size(), null); });
  const Router router = pingRouter();
  server::RateLimiter limiter(1'000'000'000, 1'000'000'000);
  const Handler chain =
      server::BuildRequestChain(limiter, server::BuildCORSRules({"*"}), [&router](Request& r) { return router.Serve(r); });
  for (auto _ : state) {
    Request r;
    r.method = "GET";
    r.path = "/ping";
    r.remote_addr = "127.0.0.1:40000";
    benchmark::DoNotOptimize(chain(r));
  }
  logging::Get().SetOutput(nullptr);
  std::fclose(null);
}
BENCHMARK(BM_WholeChain)->Threads(1)->Threads(8);

}  // namespace
}  // namespace korvane::bench

int main(int argc, char** argv) {
  korvane::bench::compareUnderLoad();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
