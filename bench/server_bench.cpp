// The HTTP server under load, as a user sees it: the built `middleware` program
// against a bare Boost.Beast server program (bench/beast_server_main.cpp, "pong" to
// every request), both running at once on the same cores and loaded in turn by the
// same load generator (bench/load_generator.hpp), a few rounds each, so that a
// shared machine's changing load falls on both alike. The middleware runs with its
// shipped settings and logging at the default level, its output read through a pipe
// as a service manager would. Three loads:
//   - keep-alive, each connection from a loopback address of its own, 20 requests
//     per connection (the rate limiter's burst) before the next address takes over,
//     so that every answer is a 200;
//   - one connection per request, each from an address of its own (all 200s);
//   - keep-alive from 127.0.0.1 alone, as wrk would do it (nearly all 429s).
// Goal: the middleware at 90% or more of Beast's requests per second. Each run also
// gives the CPU time each server spent per answer, which a busy machine disturbs
// less.
//
// Then /version while 200 requests are blocked in a handler and while 300 idle
// keep-alive connections are open besides (goal: under 100 ms); /health during a
// half-sent-request attack on the built program (goal: within 100 ms), with the
// program's threads and memory during and after it and how long it took to serve
// the attack's connection burst; and, without sockets, what the request chain
// costs per request and what reading a request's head costs.
//
// Settings (environment): BENCH_SERVER_CPUS (default 0-2) for both servers,
// BENCH_LOAD_CPUS (default 3-5) for the load generator, BENCH_ROUNDS (3),
// BENCH_SECONDS (5) per server and round, LOG_LEVEL (the middleware's default),
// BENCH_MIDDLEWARE (an earlier build of the program: loaded as a third server in the
// same rounds; the half-sent attack runs it in place of the built one),
// BENCH_MODE (only the loads whose name contains it, e.g. "per request", or
// "half-sent attack"), BENCH_ATTACK_CONNECTIONS (4400).
// Needs the local PostgreSQL and Redis (scripts/services.sh) and the built programs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/load_generator.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/http_server.hpp"
#include "internal/server/middleware.hpp"
#include "internal/server/request_reader.hpp"
#include "internal/server/router.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/test_database.hpp"

extern char** environ;

// Allocations made by this thread, for the chain benchmarks' allocations per request.
namespace {
thread_local std::uint64_t thread_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++thread_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
// GCC takes the malloc above for a mismatch once both are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace korvane::bench {
namespace {

using server::Handler;
using server::Request;
using server::Response;
using server::Router;
using Clock = std::chrono::steady_clock;

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// "0-2,5" -> {0, 1, 2, 5}
std::vector<int> parseCPUs(const std::string& list) {
  std::vector<int> cpus;
  std::size_t pos = 0;
  while (pos < list.size()) {
    const auto comma = std::min(list.find(',', pos), list.size());
    const std::string part = list.substr(pos, comma - pos);
    const auto dash = part.find('-');
    const int lo = std::atoi(part.substr(0, dash).c_str());
    const int hi = dash == std::string::npos ? lo : std::atoi(part.substr(dash + 1).c_str());
    for (int c = lo; c <= hi; ++c) cpus.push_back(c);
    pos = comma + 1;
  }
  return cpus;
}

// A port below the kernel's ephemeral range that nothing listens on now.
int freePort(int from) {
  for (int port = from; port < 32000; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return -1;
}

// A server program started under taskset on the server cores. Its standard output
// and error go through a pipe that a thread of ours drains, as a service manager
// would read them; the bytes are counted.
class ServerProcess {
 public:
  ServerProcess(const std::string& cpus, const std::string& binary, std::vector<std::string> args,
                const std::map<std::string, std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> argv_s = {"taskset", "-c", cpus, binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, "taskset", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    drain_ = std::thread([this, fd = fds[0]] {
      char buf[1 << 16];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) bytes_ += static_cast<std::uint64_t>(n);
        if (n > 0 && head_.size() < 4096) head_.append(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 4096)));
      }
      ::close(fd);
    });
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      const auto deadline = Clock::now() + std::chrono::seconds(30);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (drain_.joinable()) drain_.join();
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // User plus system CPU time the process has used so far, in seconds.
  double CPUSeconds() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid_));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return 0;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // Fields 14 and 15 (utime, stime) follow the command name, which ends at the
    // last ')'.
    const char* p = std::strrchr(buf, ')');
    unsigned long long utime = 0, stime = 0;
    if (p == nullptr ||
        std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
      return 0;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // A line of /proc/<pid>/status, such as "Threads" or "VmRSS", without its name.
  std::string Status(std::string_view field) const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid_));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return "?";
    char line[256];
    std::string found = "?";
    while (std::fgets(line, sizeof line, f) != nullptr) {
      const std::string_view l(line);
      if (l.starts_with(field) && l.size() > field.size() && l[field.size()] == ':') {
        const auto from = l.find_first_not_of(" \t", field.size() + 1);
        found = std::string(l.substr(from, l.find('\n') - from));
        break;
      }
    }
    std::fclose(f);
    return found;
  }
  std::uint64_t OutputBytes() const { return bytes_.load(); }
  // The first few KiB of its output, for a start-up failure.
  const std::string& Head() const { return head_; }

 private:
  pid_t pid_ = -1;
  std::thread drain_;
  std::atomic<std::uint64_t> bytes_{0};
  std::string head_;
};

// Polls until a GET of `path` answers 200, for up to a minute.
bool waitUntilServing(int port, const std::string& path) {
  LoadSpec probe;
  probe.port = port;
  probe.path = path;
  probe.connections = 1;
  probe.threads = 1;
  probe.warmup = std::chrono::milliseconds(0);
  probe.duration = std::chrono::milliseconds(50);
  probe.close = true;
  probe.own_addresses = true;
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  while (Clock::now() < deadline) {
    if (RunLoad(probe).ok > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

void pinTo(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// CPU microseconds a server spent per answer. On a shared machine this varies much
// less than requests per second, which other programs' load on the same cores
// pulls down.
double perRequest(double cpu_seconds, const LoadResult& r) {
  return r.answers > 0 ? 1e6 * cpu_seconds / static_cast<double>(r.answers) : 0;
}

struct Mode {
  const char* name;
  int requests_per_connection;
  bool close;
  bool own_addresses;
};

// The environment of the middleware program: its shipped settings, the local
// database and Redis, no supplier reachable.
std::map<std::string, std::string> middlewareEnv(int port) {
  const auto& db = testsupport::TestDatabase();
  const auto redis = testsupport::LocalRedis();
  std::map<std::string, std::string> env = {
      {"PATH", "/usr/bin:/bin"},
      {"DEVELOPMENT_MODE", "true"},
      {"PORT", std::to_string(port)},
      {"DB_HOST", db.host},
      {"DB_PORT", std::to_string(db.port)},
      {"DB_USER", db.user},
      {"DB_NAME", db.name},
      {"DB_SSLMODE", "disable"},
      {"REDIS_HOST", redis.host},
      {"REDIS_PORT", std::to_string(redis.port)},
      {"REDIS_PASSWORD", redis.password},
      {"TELIA_ENABLED", "false"},
      {"CESAR2_BASE_URL", "http://127.0.0.1:9"},
      {"CESAR2_USERNAME", "u"},
      {"CESAR2_PASSWORD", "p"},
      {"BACKEND_LOGGING_ENABLED", "false"},
  };
  if (const char* level = std::getenv("LOG_LEVEL")) env["LOG_LEVEL"] = level;
  return env;
}

void compareProcesses() {
  const std::string server_cpus = envOr("BENCH_SERVER_CPUS", "0-2");
  const std::string load_cpus = envOr("BENCH_LOAD_CPUS", "3-5");
  const int rounds = envInt("BENCH_ROUNDS", 3);
  const int seconds = envInt("BENCH_SECONDS", 5);

  const std::string only = envOr("BENCH_MODE", "");
  const Mode modes[] = {
      {"keep-alive, own address per connection", 20, false, true},
      {"connection per request, own addresses", 1, true, true},
      {"keep-alive, one address (429s)", 0, false, false},
  };
  if (std::none_of(std::begin(modes), std::end(modes),
                   [&](const Mode& m) { return std::string_view(m.name).find(only) != std::string_view::npos; })) {
    return;
  }
  const int beast_port = freePort(24000);
  const int middleware_port = freePort(beast_port + 1);
  const std::string earlier_binary = envOr("BENCH_MIDDLEWARE", "");
  const int earlier_port = earlier_binary.empty() ? -1 : freePort(middleware_port + 1);
  const std::vector<int> load = parseCPUs(load_cpus);
  cpu_set_t before;
  ::sched_getaffinity(0, sizeof before, &before);
  // Before the servers start: the threads that drain their output are ours and
  // belong on the load cores, not beside the servers.
  pinTo(load);

  struct Server {
    const char* label;
    std::unique_ptr<ServerProcess> process;
    int port;
    const char* path;
  };
  std::vector<Server> servers;
  servers.push_back({"Beast",
                     std::make_unique<ServerProcess>(server_cpus, BEAST_SERVER_BINARY,
                                                     std::vector<std::string>{std::to_string(beast_port)},
                                                     std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}),
                     beast_port, "/"});
  servers.push_back({"middleware",
                     std::make_unique<ServerProcess>(server_cpus, MIDDLEWARE_BINARY, std::vector<std::string>{},
                                                     middlewareEnv(middleware_port)),
                     middleware_port, "/version"});
  if (!earlier_binary.empty()) {
    servers.push_back({"earlier",
                       std::make_unique<ServerProcess>(server_cpus, earlier_binary, std::vector<std::string>{},
                                                       middlewareEnv(earlier_port)),
                       earlier_port, "/version"});
  }
  for (const Server& server : servers) {
    if (!server.process->Started() || !waitUntilServing(server.port, server.path)) {
      std::printf("%s did not start: process comparison skipped\n%s\n", server.label, server.process->Head().c_str());
      ::sched_setaffinity(0, sizeof before, &before);
      return;
    }
  }

  std::printf(
      "servers on cores %s, load generator on cores %s (%zu threads, 64 connections), %d s per run,\n"
      "middleware at log level %s; Beast and middleware%s loaded in turn, %d rounds\n",
      server_cpus.c_str(), load_cpus.c_str(), load.size(), seconds, envOr("LOG_LEVEL", "info (default)").c_str(),
      earlier_binary.empty() ? "" : (" (and the earlier build " + earlier_binary + ")").c_str(), rounds);
  for (const Mode& mode : modes) {
    if (!only.empty() && std::string_view(mode.name).find(only) == std::string_view::npos) {
      continue;
    }
    std::printf("\n%s\n%-6s %-11s %10s %7s %6s %8s %8s %12s\n", mode.name, "round", "server", "requests/s", "200s",
                "errors", "p50 ms", "p99 ms", "CPU us/req");
    // Per server after Beast: the lowest and highest ratio to Beast of requests per
    // second, and of Beast's CPU per request to its own.
    std::vector<double> lo(servers.size(), 1e9), hi(servers.size(), 0), cpu_lo(servers.size(), 1e9),
        cpu_hi(servers.size(), 0);
    for (int round = 0; round < rounds; ++round) {
      std::vector<LoadResult> got(servers.size());
      std::vector<double> cpu(servers.size(), 0);
      // Rotate which goes first, so that a drift in the machine's load does not
      // always favour the same one.
      for (std::size_t k = 0; k < servers.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(round)) % servers.size();
        LoadSpec spec;
        spec.port = servers[i].port;
        spec.path = servers[i].path;
        spec.connections = 64;
        spec.threads = static_cast<int>(load.size());
        spec.duration = std::chrono::seconds(seconds);
        spec.requests_per_connection = mode.requests_per_connection;
        spec.close = mode.close;
        spec.own_addresses = mode.own_addresses;
        // The warm-up apart, so that the CPU time read covers only the answers counted.
        LoadSpec warmup = spec;
        warmup.duration = spec.warmup;
        warmup.warmup = std::chrono::milliseconds(0);
        (void)RunLoad(warmup);
        spec.warmup = std::chrono::milliseconds(0);
        const double cpu_before = servers[i].process->CPUSeconds();
        got[i] = RunLoad(spec);
        cpu[i] = servers[i].process->CPUSeconds() - cpu_before;
      }
      for (std::size_t i = 0; i < servers.size(); ++i) {
        const LoadResult& r = got[i];
        std::printf("%-6d %-11s %10.0f %6.1f%% %6llu %8.2f %8.2f %12.1f\n", round + 1, servers[i].label, r.PerSecond(),
                    r.answers > 0 ? 100.0 * static_cast<double>(r.ok) / static_cast<double>(r.answers) : 0,
                    static_cast<unsigned long long>(r.errors), r.p50_ms, r.p99_ms, perRequest(cpu[i], r));
        if (i == 0) {
          continue;
        }
        if (perRequest(cpu[i], r) > 0) {
          const double ratio = perRequest(cpu[0], got[0]) / perRequest(cpu[i], r);
          cpu_lo[i] = std::min(cpu_lo[i], ratio);
          cpu_hi[i] = std::max(cpu_hi[i], ratio);
        }
        if (got[0].PerSecond() > 0) {
          const double ratio = r.PerSecond() / got[0].PerSecond();
          lo[i] = std::min(lo[i], ratio);
          hi[i] = std::max(hi[i], ratio);
        }
      }
      std::fflush(stdout);
    }
    for (std::size_t i = 1; i < servers.size(); ++i) {
      std::printf("%s / Beast: %.0f-%.0f%% (goal: 90%% or more); Beast's CPU per request / the %s's: %.0f-%.0f%%\n",
                  servers[i].label, 100 * lo[i], 100 * hi[i], servers[i].label, 100 * cpu_lo[i], 100 * cpu_hi[i]);
    }
  }
  const ServerProcess& middleware = *servers[1].process;
  std::printf("\nmiddleware output read: %.1f MB\n", static_cast<double>(middleware.OutputBytes()) / 1e6);
  std::fflush(stdout);
  // Back to the cores given for what follows.
  ::sched_setaffinity(0, sizeof before, &before);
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
  const Handler chain = server::BuildRequestChain(limiter, server::BuildCORSRules({"*"}),
                                                  [&router](Request& r) { return router.Serve(r); });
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

// A connected socket from `source` to the loopback port; -1 on failure.
int connectFrom(int port, std::uint32_t source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(source);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// 127.<net>.x.y, the i-th address of a /16 of its own.
std::uint32_t loopbackAddress(unsigned net, std::uint32_t i) {
  return (127u << 24) | (net << 16) | (((i / 254) % 256) << 8) | (1 + i % 254);
}

// Milliseconds a GET /health on a fresh connection takes, connect included; the
// status through `status` (0 when there was no answer) and the part of the time
// that went into connecting through `connect_ms`.
double timedHealth(int port, std::uint32_t source, int& status, double& connect_ms) {
  status = 0;
  const auto t0 = Clock::now();
  const int fd = connectFrom(port, source);
  connect_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (fd >= 0) {
    constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n";
    if (::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size())) {
      std::string in;
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, static_cast<std::size_t>(n));
      if (in.size() > 12 && in.starts_with("HTTP/1.1 ")) status = std::atoi(in.substr(9, 3).c_str());
    }
    ::close(fd);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// How many of `fds` have had an answer (or were closed): the attackers whose first
// request the server has served.
std::size_t answeredCount(std::vector<pollfd>& polled) {
  if (::poll(polled.data(), polled.size(), 0) < 0) return 0;
  return static_cast<std::size_t>(
      std::count_if(polled.begin(), polled.end(), [](const pollfd& p) { return p.revents != 0; }));
}

// One attack on a started server; `retiring` waits past the workers' idle
// time-out afterwards to show what stays.
void attackServer(const char* name, const ServerProcess& server, int port, int attackers, bool retiring) {
  std::printf("%s before: threads %s, RSS %s\n", name, server.Status("Threads").c_str(),
              server.Status("VmRSS").c_str());
  std::vector<int> fds;
  fds.reserve(static_cast<std::size_t>(attackers));
  const double cpu_before = server.CPUSeconds();
  const auto attack_start = Clock::now();
  for (int i = 0; i < attackers; ++i) {
    const int fd = connectFrom(port, loopbackAddress(2, static_cast<std::uint32_t>(i)));
    if (fd < 0) continue;
    constexpr std::string_view kHalf = "GET /half-sent HTTP/1.1\r\nHost: b\r\n\r\nGET /half-sent HTTP/1.1\r\n";
    (void)::send(fd, kHalf.data(), kHalf.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  const double open_ms = std::chrono::duration<double, std::milli>(Clock::now() - attack_start).count();

  // The burst: this load generator opens connections faster than a server on one
  // core takes them, so right after it most attackers still wait in the kernel's
  // accept queue, in order, ahead of any newcomer. A probe now measures how fast the
  // server works through that queue (bare Beast included), not what the half-sent
  // requests hold; it is shown apart, with how many attackers were still unserved.
  std::vector<pollfd> polled(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) polled[i] = pollfd{fds[i], POLLIN, 0};
  const std::size_t unserved = fds.size() - answeredCount(polled);
  int burst_status = 0;
  double burst_connect_ms = 0;
  const double burst_probe_ms = timedHealth(port, loopbackAddress(3, 0), burst_status, burst_connect_ms);
  // Until every attacker has had its first answer: from then on each holds a
  // half-sent request, which is the attack proper.
  const auto served_by = Clock::now() + std::chrono::seconds(60);
  std::size_t served = answeredCount(polled);
  while (served < fds.size() && Clock::now() < served_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    served = answeredCount(polled);
  }
  const double taken_ms = std::chrono::duration<double, std::milli>(Clock::now() - attack_start).count();
  const double burst_cpu_us = served > 0 ? 1e6 * (server.CPUSeconds() - cpu_before) / static_cast<double>(served) : 0;
  std::printf(
      "%s: %zu attackers connected in %.0f ms, all served in %.0f ms (CPU %.0f us per attacker);\n"
      "  /health right after the burst, behind %zu unserved attackers: %.1f ms (connect %.1f ms), status %d\n",
      name, fds.size(), open_ms, taken_ms, burst_cpu_us, unserved, burst_probe_ms, burst_connect_ms, burst_status);

  std::atomic<bool> stop{false};
  // Each attacker sends a byte about once a second, the attackers spread over the
  // second as independent clients would be: a burst of thousands of sends at once
  // would take this machine's cores from the probes.
  std::thread trickle([&] {
    constexpr std::size_t kTicks = 100;
    const std::size_t per_tick = (fds.size() + kTicks - 1) / kTicks;
    std::size_t next = 0;
    while (!stop.load() && !fds.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kTicks));
      for (std::size_t k = 0; k < per_tick; ++k) {
        (void)::send(fds[next], "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        next = (next + 1) % fds.size();
      }
    }
  });

  constexpr int kProbes = 50;
  std::vector<double> ms;
  int failed = 0;
  double first_connect = 0;
  for (int i = 0; i < kProbes; ++i) {
    int status = 0;
    double connect_ms = 0;
    ms.push_back(timedHealth(port, loopbackAddress(3, static_cast<std::uint32_t>(i + 1)), status, connect_ms));
    if (i == 0) first_connect = connect_ms;
    if (status != 200) ++failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double first = ms.front();
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf(
      "%s: /health during the attack: first %.1f ms (connect %.1f ms), median %.1f ms, worst %.1f ms, "
      "%d of %d not 200\n",
      name, first, first_connect, sorted[sorted.size() / 2], sorted.back(), failed, kProbes);
  std::printf("%s during: threads %s, RSS %s\n", name, server.Status("Threads").c_str(),
              server.Status("VmRSS").c_str());

  stop = true;
  trickle.join();
  for (int fd : fds) ::close(fd);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("%s 1 s after the attack: threads %s, RSS %s\n", name, server.Status("Threads").c_str(),
              server.Status("VmRSS").c_str());
  if (retiring) {
    // Past the workers' idle time-out.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    std::printf("%s 13 s after the attack: threads %s, RSS %s\n", name, server.Status("Threads").c_str(),
                server.Status("VmRSS").c_str());
  }
  std::fflush(stdout);
}

// The half-sent-request attack against the built program: many connections, each
// from an address of its own, send one whole request (to a path no route takes, so
// that a worker thread serves it) plus the first line of a second, then trickle a
// byte now and then and never finish. Once the server has answered every
// attacker's first request (the time this takes and the server's CPU time per
// attacker are shown), /health is asked on fresh connections, the first time at
// once. Goal: /health within 100 ms, the first probe included. A probe sent right
// after the connection burst, while the attackers still queue for the server, is
// shown apart. Also shows the program's threads and resident memory during the
// attack and after it has ended (once the idle workers have had time to retire).
// Then the same attack on the bare Beast server, for what the connections alone
// cost on the same cores.
//
// Settings (environment): BENCH_ATTACK_CONNECTIONS (4400), BENCH_SERVER_CPUS and
// BENCH_LOAD_CPUS as above, BENCH_MIDDLEWARE.
void halfSentAttack() {
  const std::string server_cpus = envOr("BENCH_SERVER_CPUS", "0-2");
  const std::string load_cpus = envOr("BENCH_LOAD_CPUS", "3-5");
  const int attackers = envInt("BENCH_ATTACK_CONNECTIONS", 4400);
  if (std::string_view("half-sent attack").find(envOr("BENCH_MODE", "")) == std::string_view::npos) {
    return;
  }

  // Room for every attacker's descriptor here; the program inherits the limit.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < static_cast<rlim_t>(attackers) + 256) {
    std::printf("\nhalf-sent attack skipped: descriptor limit %llu\n", static_cast<unsigned long long>(lim.rlim_cur));
    return;
  }
  cpu_set_t before;
  ::sched_getaffinity(0, sizeof before, &before);
  std::printf(
      "\nhalf-sent attack: %d connections, server on cores %s, attackers and probes on cores %s;\n"
      "goal: the middleware's /health within 100 ms. Bare Beast under the same attack shows what\n"
      "setting up that many connections alone costs on these cores.\n",
      attackers, server_cpus.c_str(), load_cpus.c_str());
  {
    const int port = freePort(25000);
    // Before the server starts, so that the thread draining its output is on the
    // load cores too.
    pinTo(parseCPUs(load_cpus));
    ServerProcess middleware(server_cpus, envOr("BENCH_MIDDLEWARE", MIDDLEWARE_BINARY), {}, middlewareEnv(port));
    if (!middleware.Started() || !waitUntilServing(port, "/version")) {
      std::printf("the middleware did not start: half-sent attack skipped\n%s\n", middleware.Head().c_str());
      ::sched_setaffinity(0, sizeof before, &before);
      return;
    }
    attackServer("middleware", middleware, port, attackers, true);
  }
  {
    const int port = freePort(25000);
    ServerProcess beast(server_cpus, BEAST_SERVER_BINARY, {std::to_string(port)}, {{"PATH", "/usr/bin:/bin"}});
    if (beast.Started() && waitUntilServing(port, "/")) {
      attackServer("Beast", beast, port, attackers, false);
    }
  }
  ::sched_setaffinity(0, sizeof before, &before);
}

// What the chain adds per request, without sockets: the router alone against the
// router inside the six wrappers.
void BM_RouterOnly(benchmark::State& state) {
  const Router router = pingRouter();
  const std::uint64_t allocations = thread_allocations;
  for (auto _ : state) {
    Request r;
    r.method = "GET";
    r.path = "/ping";
    r.remote_addr = "127.0.0.1:40000";
    benchmark::DoNotOptimize(router.Serve(r));
  }
  state.counters["allocs/req"] =
      benchmark::Counter(static_cast<double>(thread_allocations - allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RouterOnly);

void BM_WholeChain(benchmark::State& state) {
  const Router router = pingRouter();
  server::RateLimiter limiter(1'000'000'000, 1'000'000'000);
  const Handler chain = server::BuildRequestChain(limiter, server::BuildCORSRules({"*"}),
                                                  [&router](Request& r) { return router.Serve(r); });
  const std::uint64_t allocations = thread_allocations;
  for (auto _ : state) {
    Request r;
    r.method = "GET";
    r.path = "/ping";
    r.remote_addr = "127.0.0.1:40000";
    benchmark::DoNotOptimize(chain(r));
  }
  state.counters["allocs/req"] =
      benchmark::Counter(static_cast<double>(thread_allocations - allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WholeChain)->Threads(1)->Threads(8);

// What the request reader costs per request head, without sockets: the framing
// every request goes through before the chain sees it.
void BM_ReadHead(benchmark::State& state, std::string_view bytes) {
  server::detail::RequestReader reader;
  for (auto _ : state) {
    reader.Reset();
    std::size_t used = 0;
    std::string_view piece;
    if (reader.Read(bytes, used, piece) != server::detail::RequestReader::Status::Head) {
      state.SkipWithError("the head was not read");
      break;
    }
    benchmark::DoNotOptimize(reader.head());
  }
}
BENCHMARK_CAPTURE(BM_ReadHead, short_get, std::string_view("GET /version HTTP/1.1\r\nHost: b\r\n\r\n"));
BENCHMARK_CAPTURE(
    BM_ReadHead, browser_get,
    std::string_view("GET http://korvane.example/api/v1/fiber-areas?postnummer=11122&kommun=0180 HTTP/1.1\r\n"
                     "Host: korvane.example\r\n"
                     "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
                     "Accept: application/json, text/plain, */*\r\n"
                     "Accept-Language: sv-SE,sv;q=0.8,en-US;q=0.5,en;q=0.3\r\n"
                     "Accept-Encoding: gzip, deflate, br\r\n"
                     "Connection: keep-alive\r\n"
                     "X-API-Key: 0123456789abcdef0123456789abcdef\r\n"
                     "X-Request-ID: 6f1c2a3e-8d4b-4e0f-9a7c-2b5d1e3f4a6b\r\n"
                     "\r\n"));
BENCHMARK_CAPTURE(BM_ReadHead, chunked_post,
                  std::string_view("POST /api/v1/pricing/availability HTTP/1.1\r\n"
                                   "Host: korvane.example\r\n"
                                   "Content-Type: application/json\r\n"
                                   "Transfer-Encoding: chunked\r\n"
                                   "Expect: 100-continue\r\n"
                                   "\r\n"));

}  // namespace
}  // namespace korvane::bench

int main(int argc, char** argv) {
  // Log lines go to /dev/null, as in a deployment whose output nobody reads.
  FILE* null = std::fopen("/dev/null", "w");
  korvane::logging::Get().SetOutput([null](std::string_view line) { std::fwrite(line.data(), 1, line.size(), null); });
  korvane::bench::compareProcesses();
  korvane::bench::latencyUnderBlockedAndIdle();
  korvane::bench::halfSentAttack();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  korvane::logging::Get().SetOutput(nullptr);
  std::fclose(null);
  return 0;
}
