// The listener against clients that do not behave: oversized and malformed
// headers, requests left half-sent, random methods, more connections than
// descriptors. After each, a new client must still get its /health answer.
#include "internal/server/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "internal/metrics/metrics.hpp"
#include "internal/server/middleware.hpp"
#include "internal/server/router.hpp"
#include "tests/server/framing_cases.hpp"
#include "tests/server/log_capture.hpp"
#include "tests/server/raw_http.hpp"
#include "tests/support/poll.hpp"

namespace korvane::server {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::RawConnection;

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Handle("GET", "/health", [](Request&) {
      Response res;
      res.body = "ok";
      return res;
    });
    // The method, or the body of a request that has one, and "|secret" when the
    // request carries X-Secret.
    router_.Handle("", "/any", [](Request& r) {
      Response res;
      res.body = r.body.empty() ? r.method : r.body;
      if (r.Header("X-Secret").size() > 0) res.body += "|secret";
      return res;
    });
  }

  void start(HTTPServerSettings settings = {}) {
    if (settings.host.empty()) settings.host = "0.0.0.0";
    const CORSRules cors = BuildCORSRules({"*"});
    server_ = std::make_unique<HTTPServer>(
        settings, BuildRequestChain(limiter_, cors, [this](Request& r) { return router_.Serve(r); }),
        BuildTooLargeChain(limiter_, cors));
    ASSERT_TRUE(server_->Listen().has_value());
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }

  void TearDown() override {
    if (server_) {
      EXPECT_TRUE(server_->Shutdown(core::Context::Background().WithTimeout(30s)).has_value());
      EXPECT_TRUE(serving_.get().has_value());
    }
  }

  // A new client gets its /health answer.
  ::testing::AssertionResult healthAnswers(const std::string& host = "127.0.0.1") {
    try {
      RawConnection c = RawConnection::To(host, port());
      auto res = c.Do("GET", "/health");
      if (!res) return ::testing::AssertionFailure() << "no answer to /health";
      if (res->status != 200 || res->body != "ok") return ::testing::AssertionFailure() << "/health " << res->status;
      return ::testing::AssertionSuccess();
    } catch (const std::exception& e) {
      return ::testing::AssertionFailure() << e.what();
    }
  }

  int port() const { return server_->Port(); }

  testing::LogCapture logs_;
  Router router_;
  RateLimiter limiter_{100000, 100000};
  RateLimiter tight_{1, 1};
  std::unique_ptr<HTTPServer> server_;
  std::future<core::Status> serving_;
};

// How much the process may grow while hostile clients are served. AddressSanitizer
// keeps freed memory in quarantine (up to 256 MiB) before reuse, so the resident set
// says nothing about what the listener holds there.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kGrowthBoundKB = 512 * 1024;
#else
constexpr long kGrowthBoundKB = 32 * 1024;
#endif

// A field of /proc/self/status ("VmRSS", "Threads") as a number (kB for sizes).
long procStatus(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// The framing table through the listener: each row gets its answer (the /any
// route's echo, or the refusal and a closed connection), then a new client its
// /health answer; memory and threads stay bounded all along.
TEST_F(HostileClientTest, FramingTableThroughTheListener) {
  start();
  ASSERT_TRUE(healthAnswers());
  const long rss_before = procStatus("VmRSS");
  const long threads_before = procStatus("Threads");
  long rss_most = rss_before;
  long threads_most = threads_before;
  for (const auto& c : testing::FramingCases()) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port());
    conn.SendRaw(c.bytes);
    auto res = conn.Read(30000);
    ASSERT_TRUE(res) << "no answer";
    if (c.status == 0) {
      EXPECT_EQ(res->status, 200);
      // Fields come from the header section alone: a trailer's X-Secret is dropped.
      EXPECT_EQ(res->body.find("|secret"), std::string::npos);
      if (!c.body.empty()) {
        EXPECT_EQ(res->body, c.body);
      }
    } else {
      EXPECT_EQ(res->status, c.status);
      EXPECT_EQ(res->headers["connection"], "close");
      EXPECT_EQ(res->headers["content-type"], "text/plain; charset=utf-8");
    }
    if (c.status != 0 || !c.keep_alive) {
      // Nothing more: no second answer (a smuggled request), and the end.
      EXPECT_TRUE(conn.ClosedWithin(30000));
      EXPECT_FALSE(conn.Read(0).has_value());
    }
    EXPECT_TRUE(healthAnswers());
    rss_most = std::max(rss_most, procStatus("VmRSS"));
    threads_most = std::max(threads_most, procStatus("Threads"));
  }
  // The rows send about 5 MiB in all; a listener that held what it was sent, or
  // made a thread per connection, would pass these.
  EXPECT_LT(rss_most - rss_before, kGrowthBoundKB) << "kB";
  EXPECT_LT(threads_most - threads_before, 64);
}

// Four clients that send a chunk-size line without end: each is refused within a
// few KiB, and the process does not grow with what they send.
TEST_F(HostileClientTest, EndlessChunkLinesAndTrailersHoldNoMemory) {
  start();
  const long rss_before = procStatus("VmRSS");
  const std::string head = "POST /any HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string starts[] = {head + "5;e=", head + "0\r\nX-T: ", head + "0\r\n", head + "5;e="};
  std::vector<std::future<int>> clients;
  for (const auto& start : starts) {
    clients.push_back(std::async(std::launch::async, [this, start] {
      RawConnection conn(port());
      // Up to 64 MiB, or until the server stops taking them.
      conn.SendRaw(start);
      const std::string filler = start.back() == ' ' || start.back() == '=' ? std::string(64 * 1024, 'x')
                                                                            : "X-T: " + std::string(1000, 't') + "\r\n";
      for (std::size_t sent = 0; sent < (64u << 20); sent += filler.size()) {
        if (!conn.SendRaw(filler)) break;
      }
      auto res = conn.Read(30000);
      return res ? res->status : 0;
    }));
  }
  std::vector<int> statuses;
  for (auto& c : clients) statuses.push_back(c.get());
  EXPECT_EQ(statuses, (std::vector<int>{400, 431, 431, 400}));
  EXPECT_LT(procStatus("VmRSS") - rss_before, kGrowthBoundKB) << "kB";
  EXPECT_TRUE(healthAnswers());
}

// Many connections that each send one whole request and the start of the next,
// then trickle a byte now and then: they must hold no worker thread, and the
// threads they used must go once idle.
TEST_F(HostileClientTest, HalfSentRequestsHoldNoWorker) {
  HTTPServerSettings s;
  s.worker_idle_timeout = 200ms;
  start(s);
  ASSERT_TRUE(healthAnswers());
  constexpr std::size_t kConnections = 300;
  std::vector<RawConnection> slow;
  for (std::size_t i = 0; i < kConnections; ++i) {
    slow.emplace_back(port(), "127.0.4." + std::to_string(1 + i % 250));
    slow.back().SendRaw("GET /health HTTP/1.1\r\nHost: t\r\n\r\nGET /health HTTP/1.1\r\n");
  }
  for (auto& c : slow) {
    auto first = c.Read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
  }
  for (int round = 0; round < 3; ++round) {
    for (auto& c : slow) c.SendRaw("X");
    EXPECT_TRUE(healthAnswers());
    // Before, each such connection kept its worker blocked for the read time-out.
    EXPECT_TRUE(testsupport::Eventually([&] { return server_->WorkerThreadsForTest() < kConnections / 3; }, 10s))
        << server_->WorkerThreadsForTest() << " worker threads";
  }
  // A connection that completes its request is answered.
  slow.front().SendRaw("-Y: 1\r\nHost: t\r\n\r\n");
  auto second = slow.front().Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  slow.clear();
  EXPECT_TRUE(testsupport::Eventually([&] { return server_->WorkerThreadsForTest() == 0; }, 30s))
      << server_->WorkerThreadsForTest() << " worker threads";
}

// Every method is served, but the metrics label only the standard ones.
TEST_F(HostileClientTest, RandomMethodsShareOneMetricsLabel) {
  start();
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> letter('A', 'Z');
  std::string batch;
  std::vector<std::string> methods;
  for (int i = 0; i < 500; ++i) {
    std::string m = "M";
    for (int j = 0; j < 12; ++j) m += static_cast<char>(letter(rng));
    methods.push_back(m);
    batch += m + " /any HTTP/1.1\r\nHost: t\r\n\r\n";
  }
  RawConnection c(port());
  c.SendRaw(batch);
  for (const auto& m : methods) {
    auto res = c.Read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, m);
  }
  const std::string text = metrics::TextExposition();
  for (const auto& m : methods) {
    ASSERT_EQ(text.find(m), std::string::npos) << m;
  }
  EXPECT_NE(text.find(R"(method="OTHER")"), std::string::npos);
  EXPECT_TRUE(healthAnswers());
}

// A socket created now and connected later: connecting needs no new descriptor.
int unconnectedSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
void connectTo(int fd, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
}

// Out of descriptors, accept fails: the listener backs off instead of retrying at
// once, and serves again once descriptors are free.
TEST_F(HostileClientTest, AcceptBacksOffWhileOutOfDescriptors) {
  HTTPServerSettings s;
  s.max_connections = 100000;  // the cap would keep it from running out
  start(s);
  ASSERT_TRUE(healthAnswers());
  std::vector<int> clients;
  for (int i = 0; i < 60; ++i) clients.push_back(unconnectedSocket());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(openDescriptors() + 5);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd : clients) connectTo(fd, port());
  ASSERT_TRUE(testsupport::Eventually([&] { return !logs_.WithMessage("HTTP accept failed").empty(); }));
  // A loop that retried at once would log thousands of failures in this time.
  std::this_thread::sleep_for(1500ms);
  const auto failures = logs_.WithMessage("HTTP accept failed").size();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LE(failures, 20u);
  for (int fd : clients) ::close(fd);
  EXPECT_TRUE(testsupport::Eventually([&] { return static_cast<bool>(healthAnswers()); }));
}

// Beyond the connection cap, new connections wait in the backlog until one ends.
TEST_F(HostileClientTest, ConnectionsBeyondTheCapWaitForOneToEnd) {
  HTTPServerSettings s;
  s.max_connections = 10;
  start(s);
  std::vector<RawConnection> open;
  for (int i = 0; i < 10; ++i) {
    open.emplace_back(port());
    ASSERT_TRUE(open.back().Do("GET", "/health"));
  }
  RawConnection waiting(port());
  waiting.Send("GET", "/health");
  EXPECT_FALSE(waiting.Read(500).has_value());
  open.pop_back();
  auto res = waiting.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// With no address configured the listener takes IPv6 and IPv4 alike, and shows an
// IPv4 client by its IPv4 address.
TEST_F(HostileClientTest, EveryAddressIsIPv6AndIPv4) {
  HTTPServerSettings s;
  s.host = "";
  router_.Handle("GET", "/whoami", [](Request& r) {
    Response res;
    res.body = std::string(ClientHost(r.remote_addr));
    return res;
  });
  // start() fills an empty host in; here it stays empty.
  const CORSRules cors = BuildCORSRules({"*"});
  server_ = std::make_unique<HTTPServer>(
      s, BuildRequestChain(limiter_, cors, [this](Request& r) { return router_.Serve(r); }),
      BuildTooLargeChain(limiter_, cors));
  ASSERT_TRUE(server_->Listen().has_value());
  serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });

  RawConnection v4 = RawConnection::To("127.0.0.1", port());
  auto who = v4.Do("GET", "/whoami");
  ASSERT_TRUE(who);
  EXPECT_EQ(who->body, "127.0.0.1");
  const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) {
    GTEST_SKIP() << "no IPv6 on this host";
  }
  ::close(probe);
  EXPECT_TRUE(healthAnswers("::1"));
  RawConnection v6 = RawConnection::To("::1", port());
  auto who6 = v6.Do("GET", "/whoami");
  ASSERT_TRUE(who6);
  EXPECT_EQ(who6->body, "::1");
}

// A refused body (413) goes through the rate limit and CORS like any answer.
TEST_F(HostileClientTest, TooLargeAnswerHasCORSAndTheRateLimit) {
  RateLimiter& tight = tight_;
  HTTPServerSettings s;
  s.host = "0.0.0.0";
  s.max_body_bytes = 16;
  const CORSRules cors = BuildCORSRules({"*"});
  server_ =
      std::make_unique<HTTPServer>(s, BuildRequestChain(tight, cors, [this](Request& r) { return router_.Serve(r); }),
                                   BuildTooLargeChain(tight, cors));
  ASSERT_TRUE(server_->Listen().has_value());
  serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });

  RawConnection first(port(), "127.0.5.1");
  auto refused = first.Do("POST", "/any", "", std::string(100, 'x'));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->headers["access-control-allow-origin"], "*");
  EXPECT_EQ(refused->headers["x-frame-options"], "DENY");
  RawConnection second(port(), "127.0.5.1");
  auto limited = second.Do("POST", "/any", "", std::string(100, 'x'));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
}

}  // namespace
}  // namespace korvane::server
