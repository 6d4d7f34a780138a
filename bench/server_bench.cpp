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
// Then the two load cases: /version while 200 requests are blocked in a handler, and
// while 300 idle keep-alive connections are open besides (goal: under 100 ms).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>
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

// One plain GET on a fresh connection from `source`; the whole answer is read.
bool getOnce(int port, const char* source, const char* path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const std::string req = std::string("GET ") + path + " HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
  ok = ok && ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
  char buf[4096];
  while (ok && ::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
  return ok;
}

// How long /version takes while 200 requests from 200 client addresses are
// blocked in a handler, and while 300 idle keep-alive connections are open.
void latencyUnderBlockedAndIdle() {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  Router router = pingRouter();
  router.Handle("GET", "/block", [&](Request&) {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    return Response{};
  });
  router.Handle("GET", "/version", [](Request&) { return Response{}; });
  server::RateLimiter limiter(10, 20);  // the real limits: every client has its own address
  const Handler chain =
      server::BuildRequestChain(limiter, server::BuildCORSRules({"*"}), [&router](Request& r) { return router.Serve(r); });
  server::HTTPServerSettings settings;
  settings.host = "0.0.0.0";
  server::HTTPServer srv(settings, chain, [](Request&) { return handlers::PlainText(413, "x"); });
  if (!srv.Listen()) return;
  std::thread serving([&] { (void)srv.Serve(); });

  std::vector<std::thread> blocked;
  for (int i = 0; i < 200; ++i) {
    const std::string source = "127.0.1." + std::to_string(i + 1);
    blocked.emplace_back([&srv, source] { getOnce(srv.Port(), source.c_str(), "/block"); });
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting == 200; });
  }
  auto timed = [&](const char* source) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = getOnce(srv.Port(), source, "/version");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return ok ? ms : -1.0;
  };
  double worst = 0;
  for (int i = 0; i < 20; ++i) worst = std::max(worst, timed("127.0.2.1"));
  std::printf("/version with 200 requests blocked in a handler: worst of 20 %.2f ms (goal: under 100 ms)\n", worst);

  // 300 idle keep-alive connections (each made one request and stays open).
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(srv.Port()));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, ("127.0.3." + std::to_string(i % 250 + 1)).c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const char* req = "GET /version HTTP/1.1\r\nHost: b\r\n\r\n";
    ::send(fd, req, std::strlen(req), MSG_NOSIGNAL);
    char buf[4096];
    (void)::recv(fd, buf, sizeof buf, 0);
    idle.push_back(fd);
  }
  worst = 0;
  for (int i = 0; i < 20; ++i) worst = std::max(worst, timed("127.0.4.1"));
  std::printf("/version with 300 idle keep-alive connections open as well: worst of 20 %.2f ms\n", worst);
  std::fflush(stdout);

  {
    std::lock_guard lock(mu);
    open = true;
  }
  cv.notify_all();
  for (auto& t : blocked) t.join();
  for (int fd : idle) ::close(fd);
  (void)srv.Shutdown(core::Context::Background().WithTimeout(std::chrono::seconds(10)));
  serving.join();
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
}
BENCHMARK(BM_WholeChain)->Threads(1)->Threads(8);

}  // namespace
}  // namespace korvane::bench

int main(int argc, char** argv) {
  // Log lines go to /dev/null, as in a deployment whose output nobody reads.
  FILE* null = std::fopen("/dev/null", "w");
  korvane::logging::Get().SetOutput([null](std::string_view line) { std::fwrite(line.data(), 1, line.size(), null); });
  korvane::bench::compareUnderLoad();
  korvane::bench::latencyUnderBlockedAndIdle();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  korvane::logging::Get().SetOutput(nullptr);
  std::fclose(null);
  return 0;
}
