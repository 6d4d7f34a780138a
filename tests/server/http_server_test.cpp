// The listener with the real chain over sockets: body cap, HEAD, query, streams, the
// write deadline, shutdown, and the two load cases (blocked handlers, idle
// keep-alive connections).
#include "internal/server/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "internal/metrics/metrics.hpp"
#include "internal/server/middleware.hpp"
#include "internal/server/router.hpp"
#include "tests/server/log_capture.hpp"
#include "tests/server/raw_http.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/poll.hpp"

namespace korvane::server {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

using testsupport::Gate;

class HTTPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Handle("", "/version", [](Request&) {
      Response res;
      res.body = "v";
      return res;
    });
    router_.Handle("GET", "/query", [](Request& r) {
      Response res;
      res.body = std::string(r.Query("a")) + "|" + std::string(r.Query("b")) + "|" + std::string(r.Query("none"));
      return res;
    });
    router_.Handle("POST", "/echo", [](Request& r) {
      Response res;
      res.body = r.body;
      return res;
    });
    router_.Handle("GET", "/block", [this](Request&) {
      gate_.Wait();
      Response res;
      res.body = "released";
      return res;
    });
    router_.Handle("GET", "/slow", [](Request& r) {
      r.ctx.WaitFor(60s);  // until the write deadline ends the context
      Response res;
      res.body = "too late";
      return res;
    });
    router_.Handle("GET", "/stream", [](Request&) {
      Response res;
      res.headers.Set("Content-Type", "application/x-ndjson");
      res.stream = [](const Response::Writer& write) {
        for (int i = 0; i < 1000; ++i) {
          if (!write("{\"n\":" + std::to_string(i) + "}\n")) return false;
        }
        return true;
      };
      return res;
    });
    // A stream that fails after its first bytes, as an export whose query breaks.
    router_.Handle("GET", "/stream-cut", [](Request&) {
      Response res;
      res.headers.Set("Content-Type", "application/json");
      res.stream = [](const Response::Writer& write) { return write("[{\"n\":0}\n") && false; };
      return res;
    });
  }

  void start(HTTPServerSettings settings = {}) {
    settings.host = "0.0.0.0";
    server_ = std::make_unique<HTTPServer>(
        settings, BuildRequestChain(limiter_, BuildCORSRules({"*"}), [this](Request& r) { return router_.Serve(r); }),
        BuildTooLargeChain(limiter_, BuildCORSRules({"*"})));
    ASSERT_TRUE(server_->Listen().has_value());
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }

  // Starts the server with /version and a GET /big of `bytes` bytes as quick routes.
  void startWithQuickBig(std::size_t bytes, HTTPServerSettings settings = {}) {
    router_.Handle("GET", "/big", [big = std::string(bytes, 'b')](Request&) {
      Response res;
      res.body = big;
      return res;
    });
    settings.quick_paths = {"/version", "/big"};
    start(std::move(settings));
  }

  void TearDown() override {
    gate_.Open();
    if (server_) {
      EXPECT_TRUE(server_->Shutdown(core::Context::Background().WithTimeout(20s)).has_value());
      EXPECT_TRUE(serving_.get().has_value());
    }
  }

  int port() const { return server_->Port(); }

  testing::LogCapture logs_;
  Router router_;
  // Widened so the load cases measure the listener, not the limiter.
  RateLimiter limiter_{100000, 100000};
  Gate gate_;
  std::unique_ptr<HTTPServer> server_;
  std::future<core::Status> serving_;
};

TEST_F(HTTPServerTest, QueryHeadAndBody) {
  start();
  RawConnection c(port());
  auto q = c.Do("GET", "/query?a=1&b=x+y%21&a=2");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->body, "1|x y!|");

  c.Send("HEAD", "/version");
  auto head = c.Read(20000, /*no_body=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_FALSE(head->headers["x-request-id"].empty());

  auto echo = c.Do("POST", "/echo", "Content-Type: text/plain\r\n", "hello body");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "hello body");
}

TEST_F(HTTPServerTest, BodyOverTheCapIs413ThroughItsChain) {
  HTTPServerSettings s;
  s.max_body_bytes = 1024;
  start(s);
  RawConnection c(port());
  auto res = c.Do("POST", "/echo", "", std::string(2048, 'x'));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, "Request Entity Too Large\n");
  EXPECT_FALSE(res->headers["x-request-id"].empty());
  EXPECT_EQ(res->headers["x-frame-options"], "DENY");
  // Recorded once the answer is out, so maybe just after the client has it.
  ASSERT_TRUE(testsupport::Eventually([&] { return !logs_.WithMessage("HTTP request").empty(); }));
  auto lines = logs_.WithMessage("HTTP request");
  EXPECT_EQ(lines.back()["status"], 413);

  RawConnection again(port());
  auto ok = again.Do("POST", "/echo", "", std::string(1000, 'y'));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body.size(), 1000u);
}

TEST_F(HTTPServerTest, StreamedAnswerArrivesWhole) {
  start();
  RawConnection c(port());
  auto res = c.Do("GET", "/stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->headers["content-type"], "application/x-ndjson");
  EXPECT_EQ(std::count(res->body.begin(), res->body.end(), '\n'), 1000);
  EXPECT_TRUE(res->body.ends_with("{\"n\":999}\n"));

  // HEAD gets the header fields alone; the connection then serves the next request.
  c.Send("HEAD", "/stream");
  auto head = c.Read(20000, /*no_body=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  auto next = c.Do("GET", "/version");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "v");
}

TEST_F(HTTPServerTest, StreamThatFailsEndsWithoutTheFinalChunk) {
  start();
  RawConnection c(port());
  // Read gives nothing when the connection ends before the last chunk.
  EXPECT_FALSE(c.Do("GET", "/stream-cut").has_value());
  RawConnection d(port());
  auto ok = d.Do("GET", "/stream");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->body.ends_with("{\"n\":999}\n"));
}

TEST_F(HTTPServerTest, AnswerReadyAfterTheWriteDeadlineIsNotDelivered) {
  HTTPServerSettings s;
  s.write_timeout = 300ms;
  start(s);
  RawConnection c(port());
  auto res = c.Do("GET", "/slow");
  EXPECT_FALSE(res.has_value() && res->body == "too late");
  // Logged and counted as not sent, never as the 200 that was not.
  ASSERT_TRUE(testsupport::Eventually([&] { return !logs_.WithMessage("HTTP request").empty(); }));
  const auto line = logs_.WithMessage("HTTP request").front();
  EXPECT_EQ(line["path"], "/slow");
  EXPECT_EQ(line["status"], 0);
  EXPECT_EQ(line["write_failed"], true);
  EXPECT_NE(metrics::TextExposition().find(R"(endpoint="/slow",method="GET",status="0")"), std::string::npos);
  // The server goes on serving.
  RawConnection d(port());
  auto ok = d.Do("GET", "/version");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// A handler that finishes just inside the write deadline still has its answer
// delivered, and logged as sent.
TEST_F(HTTPServerTest, AnswerReadyJustInsideTheWriteDeadlineIsDelivered) {
  router_.Handle("GET", "/almost", [](Request& r) {
    // Until a second before the deadline: a margin a loaded machine keeps.
    r.ctx.WaitFor(*r.ctx.Remaining() - 1s);
    Response res;
    res.body = "in time";
    return res;
  });
  HTTPServerSettings s;
  s.write_timeout = 3s;
  start(s);
  RawConnection c(port());
  auto res = c.Do("GET", "/almost");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "in time");
  ASSERT_TRUE(testsupport::Eventually([&] { return !logs_.WithMessage("HTTP request").empty(); }));
  const auto line = logs_.WithMessage("HTTP request").front();
  EXPECT_EQ(line["status"], 200);
  EXPECT_FALSE(line.contains("write_failed"));
}

// An HTTP/1.0 client cannot read a chunked body: a stream goes to it unframed and
// the connection closes after it, whatever the client asked for.
TEST_F(HTTPServerTest, StreamToAnHTTP10ClientIsUnframedAndCloses) {
  start();
  std::string want;
  for (int i = 0; i < 1000; ++i) want += "{\"n\":" + std::to_string(i) + "}\n";
  for (const std::string connection : {"", "Connection: keep-alive\r\n"}) {
    SCOPED_TRACE(connection);
    RawConnection c(port());
    c.SendRaw("GET /stream HTTP/1.0\r\n" + connection + "\r\n");
    auto got = c.ReadUntilClosed(30000);
    ASSERT_TRUE(got) << "the connection should close after the stream";
    const auto head_end = got->find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string head = got->substr(0, head_end);
    EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK")) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("keep-alive"), std::string::npos) << head;
    EXPECT_EQ(got->substr(head_end + 4), want);
  }
}

TEST_F(HTTPServerTest, HealthAnswersWhile200RequestsAreBlocked) {
  start();
  std::vector<RawConnection> blocked;
  for (int i = 0; i < 200; ++i) {
    // Each its own client address, as separate clients would be.
    blocked.emplace_back(port(), "127.0.0." + std::to_string(2 + i % 200));
    blocked.back().Send("GET", "/block");
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return gate_.Waiting() == 200; }));
  RawConnection probe(port(), "127.0.1.1");
  auto res = probe.Do("GET", "/version");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(gate_.Waiting(), 200);
  gate_.Open();
  for (auto& c : blocked) {
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "released");
  }
}

TEST_F(HTTPServerTest, NewClientServedWhile300KeepAliveConnectionsIdle) {
  start();
  std::vector<RawConnection> idle;
  for (int i = 0; i < 300; ++i) {
    idle.emplace_back(port(), "127.0.2." + std::to_string(1 + i % 250));
    auto r = idle.back().Do("GET", "/version");
    ASSERT_TRUE(r) << i;
  }
  RawConnection fresh(port(), "127.0.3.1");
  auto res = fresh.Do("GET", "/version");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The idle ones are still open and usable.
  auto again = idle.front().Do("GET", "/version");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(HTTPServerTest, ShutdownClosesIdleConnectionsAndWaitsForRunningRequests) {
  start();
  std::vector<RawConnection> idle;
  for (int i = 0; i < 5; ++i) {
    idle.emplace_back(port());
    ASSERT_TRUE(idle.back().Do("GET", "/version"));
  }
  RawConnection running(port());
  running.Send("GET", "/block");
  ASSERT_TRUE(testsupport::Eventually([&] { return gate_.Waiting() == 1; }));

  // With a request running, a short deadline passes.
  auto st = server_->Shutdown(core::Context::Background().WithTimeout(200ms));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(core::kDeadlineExceeded));

  // Released, the request is answered and the drain ends, idle keep-alive
  // connections (whose time-out is 30 s) notwithstanding.
  gate_.Open();
  auto answer = running.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "released");
  EXPECT_TRUE(server_->Shutdown(core::Context::Background().WithTimeout(10s)).has_value());
  EXPECT_TRUE(serving_.get().has_value());
  server_.reset();
}

// The owner may drop the server as soon as a shutdown returns, while the serving
// thread still unwinds; or drop it while it still serves. Either way serving ends
// and nothing is touched after it is gone (the sanitizer run watches the latter).
TEST_F(HTTPServerTest, DroppedRightAfterShutdownOrWhileServing) {
  for (const bool shut_down_first : {true, false, true, false, true}) {
    SCOPED_TRACE(shut_down_first ? "after shutdown" : "while serving");
    start();
    RawConnection idle(port());
    ASSERT_TRUE(idle.Do("GET", "/version"));
    if (shut_down_first) {
      ASSERT_TRUE(server_->Shutdown(core::Context::Background().WithTimeout(10s)).has_value());
    }
    server_.reset();
    ASSERT_EQ(serving_.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(serving_.get().has_value());
  }
}

TEST(HTTPServerListenTest, PortAlreadyTaken) {
  Router router;
  HTTPServerSettings s;
  s.host = "0.0.0.0";
  HTTPServer first(
      s, [](Request&) { return Response{}; }, [](Request&) { return Response{}; });
  ASSERT_TRUE(first.Listen().has_value());
  s.port = first.Port();
  HTTPServer second(
      s, [](Request&) { return Response{}; }, [](Request&) { return Response{}; });
  auto st = second.Listen();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "listen tcp 0.0.0.0:" + std::to_string(s.port) + ": bind: Address already in use");
}

}  // namespace
}  // namespace korvane::server

namespace korvane::server {
namespace {

// A route that streams its body: the handler pulls it in small pieces under the
// route's cap, chunked or with a length; a body left unread closes the connection.
TEST_F(HTTPServerTest, StreamedBodyRoute) {
  router_.Handle("POST", "/upload", [](Request& r) {
    Response res;
    std::string got;
    char buf[3];
    while (true) {
      auto n = r.read_body(buf, sizeof buf);
      if (!n) {
        res.status = n.error().Is(handlers::kBodyTooLarge) ? 413 : 400;
        res.body = n.error().Message();
        return res;
      }
      if (*n == 0) break;
      got.append(buf, *n);
    }
    res.body = r.body.empty() ? got : "body held in memory";
    return res;
  });
  router_.Handle("POST", "/ignore", [](Request&) { return Response{}; });
  HTTPServerSettings s;
  s.max_body_bytes = 4;  // the streamed routes are not bound by it
  s.streamed_routes = {{"POST", "/upload", 100, std::chrono::seconds(30)},
                       {"POST", "/ignore", 100, std::chrono::seconds(30)}};
  start(s);

  // The chunks ride after the header lines; Send ends them with the final blank line.
  RawConnection c(port());
  auto chunked = c.Do("POST", "/upload", "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 200);
  EXPECT_EQ(chunked->body, "abcdefg");
  const std::string big =
      fmt::format("Transfer-Encoding: chunked\r\n\r\n3c\r\n{0}\r\n3c\r\n{0}\r\n0\r\n", std::string(60, 'y'));
  RawConnection g(port());
  chunked = g.Do("POST", "/upload", big);
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);

  RawConnection d(port());
  auto res = d.Do("POST", "/upload", "", "hello streamed body");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello streamed body");
  auto next = d.Do("GET", "/version");
  ASSERT_TRUE(next) << "the connection should carry the next request";
  EXPECT_EQ(next->body, "v");

  RawConnection e(port());
  res = e.Do("POST", "/upload", "", std::string(101, 'x'));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, "request body too large");

  RawConnection f(port());
  f.Send("POST", "/ignore", "", "unread body");
  res = f.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  f.Send("GET", "/version");
  EXPECT_FALSE(f.Read(5000)) << "a connection with an unread body must close";
}

// A streamed body has one deadline, the read time-out from the end of its header:
// a client that sends a byte now and then does not get a new time-out with each.
TEST_F(HTTPServerTest, StreamedBodyHasOneDeadline) {
  router_.Handle("POST", "/upload", [](Request& r) {
    Response res;
    char buf[64];
    while (true) {
      auto n = r.read_body(buf, sizeof buf);
      if (!n) {
        res.status = 408;
        res.body = n.error().Message();
        return res;
      }
      if (*n == 0) return res;
    }
  });
  HTTPServerSettings s;
  s.read_timeout = 1s;
  s.streamed_routes = {{"POST", "/upload", 1 << 20, std::chrono::seconds(60)}};
  start(s);
  RawConnection c(port());
  constexpr int kBody = 300;
  ASSERT_TRUE(c.SendRaw("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n"));
  // A byte every 100 ms: each read finds one within the time-out, the whole body
  // (30 s) does not.
  std::optional<testing::RawResponse> res;
  int sent = 0;
  while (sent < kBody && !res) {
    if (!c.SendRaw("x")) break;
    ++sent;
    res = c.Read(100);
  }
  if (!res) res = c.Read(30000);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 408);
  EXPECT_LT(sent, kBody) << "the body was read to its end";
}

// A shutdown does not wait for a client that is still sending a streamed body: the
// read ends, the handler answers, and the drain completes.
TEST_F(HTTPServerTest, ShutdownEndsTheReadOfAStreamedBody) {
  std::atomic<bool> reading{false};
  router_.Handle("POST", "/upload", [&reading](Request& r) {
    Response res;
    char buf[64];
    while (true) {
      reading = true;
      auto n = r.read_body(buf, sizeof buf);
      if (!n) {
        res.status = 400;
        res.body = n.error().Message();
        return res;
      }
      if (*n == 0) return res;
    }
  });
  HTTPServerSettings s;
  s.read_timeout = 120s;
  s.streamed_routes = {{"POST", "/upload", 1 << 20, std::chrono::seconds(120)}};
  start(s);
  RawConnection c(port());
  ASSERT_TRUE(c.SendRaw("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\nabc"));
  ASSERT_TRUE(testsupport::Eventually([&] { return reading.load(); }));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(server_->Shutdown(core::Context::Background().WithTimeout(30s)).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_TRUE(serving_.get().has_value());
  server_.reset();
  auto res = c.Read(30000);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

}  // namespace
}  // namespace korvane::server

namespace korvane::server {
namespace {

// Quick routes are answered on the I/O threads; on one connection their answers
// keep their place among those of routes that run on workers, and HEAD, bodies and
// Connection: close behave as on any route.
TEST_F(HTTPServerTest, QuickRoutesKeepTheOrderOfAConnectionsRequests) {
  HTTPServerSettings s;
  s.quick_paths = {"/version", "/query"};
  start(s);
  RawConnection c(port());
  ASSERT_TRUE(
      c.SendRaw("GET /version HTTP/1.1\r\nHost: t\r\n\r\n"
                "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nfirst"
                "HEAD /version HTTP/1.1\r\nHost: t\r\n\r\n"
                "GET /query?a=2 HTTP/1.1\r\nHost: t\r\n\r\n"
                "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 6\r\n\r\nsecond"
                "GET /query?a=3 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  struct Want {
    bool head;
    std::string body;
  };
  const Want wants[] = {{false, "v"}, {false, "first"}, {true, ""}, {false, "2||"}, {false, "second"}, {false, "3||"}};
  for (const Want& want : wants) {
    auto res = c.Read(20000, want.head);
    ASSERT_TRUE(res) << want.body;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, want.body);
    EXPECT_FALSE(res->headers["x-request-id"].empty());
    if (want.head) {
      EXPECT_EQ(res->headers["content-length"], "1");
    }
  }
  EXPECT_FALSE(c.Read(20000)) << "the connection closes after the answer to Connection: close";
  EXPECT_TRUE(testsupport::Eventually([&] { return logs_.WithMessage("HTTP request").size() == 6u; }));
}

// A connection's quick answers, one after another, each whole and nothing more:
// small and large ones, HEAD among them (the output of one answer must not reach
// the next).
TEST_F(HTTPServerTest, QuickAnswersOfDifferentSizesFollowEachOtherWhole) {
  const std::string big(40 * 1024, 'b');
  startWithQuickBig(big.size());
  RawConnection c(port());
  struct Case {
    std::string method, path, body;
  } cases[] = {
      {"GET", "/version", "v"}, {"GET", "/version", "v"}, {"HEAD", "/version", ""}, {"GET", "/big", big},
      {"GET", "/version", "v"}, {"HEAD", "/big", ""},     {"GET", "/big", big},     {"GET", "/version", "v"},
  };
  for (const Case& want : cases) {
    SCOPED_TRACE(want.method + " " + want.path);
    c.Send(want.method, want.path);
    auto res = c.Read(20000, want.method == "HEAD");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, want.body);
  }
  // Nothing more came: the next answer is the next request's.
  auto res = c.Do("GET", "/version");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "v");
}

// A quick answer too large for the socket to take at once goes out by an
// asynchronous write bounded by the write time-out; that bound ends with the
// answer and does not cut the connection's later requests.
TEST_F(HTTPServerTest, AnAnswersWriteLimitEndsWithTheAnswer) {
  HTTPServerSettings s;
  // Room for a loaded machine to take the 8 MiB within it.
  s.write_timeout = 4s;
  // More than the socket buffers hold while the client has not begun to read.
  startWithQuickBig(8 * 1024 * 1024, s);
  RawConnection c(port());
  const auto asked = std::chrono::steady_clock::now();
  c.Send("GET", "/big");
  // Not read at once, so that the socket takes only part of the answer.
  std::this_thread::sleep_for(200ms);
  auto big = c.Read(20000);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), 8u * 1024 * 1024);
  // Past the big answer's write time-out, each request well within the read time-out.
  const auto until = asked + s.write_timeout + 500ms;
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    auto res = c.Do("GET", "/version");
    ASSERT_TRUE(res) << "request " << i;
    EXPECT_EQ(res->body, "v");
    std::this_thread::sleep_for(100ms);
  }
}

// The read time-out counts from each request: a connection whose requests keep
// coming is served past it however long it lives, while one left idle after an
// answer, or holding half a request, is closed once it has passed. Both for a
// quick route (answered on the I/O thread) and one answered by a worker.
TEST_F(HTTPServerTest, ReadTimeOutCountsFromEachRequest) {
  HTTPServerSettings s;
  s.read_timeout = 1s;
  s.quick_paths = {"/version"};
  start(s);
  struct Case {
    std::string path, body;
  } cases[] = {{"/version", "v"}, {"/query?a=1", "1||"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RawConnection busy(port());
    // Longer in all than the time-out, each well within it.
    for (int i = 0; i < 12; ++i) {
      auto res = busy.Do("GET", c.path);
      ASSERT_TRUE(res) << "request " << i;
      EXPECT_EQ(res->body, c.body);
      std::this_thread::sleep_for(150ms);
    }
    const auto idle_since = std::chrono::steady_clock::now();
    EXPECT_FALSE(busy.Read(20000)) << "the idle connection is closed";
    EXPECT_LT(std::chrono::steady_clock::now() - idle_since, 20s) << "closed, not given up on";

    RawConnection half(port());
    ASSERT_TRUE(half.Do("GET", c.path));
    ASSERT_TRUE(half.SendRaw("GET " + c.path + " HTTP/1.1\r\nHost: t\r\n"));
    const auto half_since = std::chrono::steady_clock::now();
    EXPECT_FALSE(half.Read(20000)) << "the connection holding half a request is closed";
    EXPECT_LT(std::chrono::steady_clock::now() - half_since, 20s) << "closed, not given up on";
  }
}

// Clients that send many requests to a quick route and never read the answers
// hold no I/O thread: once the socket takes no more, the rest goes out
// asynchronously, and everyone else is served meanwhile.
TEST_F(HTTPServerTest, QuickAnswersToClientsThatDoNotReadHoldNoThread) {
  startWithQuickBig(256 * 1024);
  // More of them than there are I/O threads (one per core).
  const int count = static_cast<int>(std::max(4u, 2 * std::thread::hardware_concurrency()));
  std::vector<int> stalled;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port()));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string requests;
    for (int k = 0; k < 64; ++k) requests += "GET /big HTTP/1.1\r\nHost: t\r\n\r\n";
    ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL), static_cast<ssize_t>(requests.size()));
  }
  // Every one of them has answers waiting that it does not read.
  ASSERT_TRUE(testsupport::Eventually([&] {
    for (int fd : stalled) {
      int pending = 0;
      if (::ioctl(fd, FIONREAD, &pending) != 0 || pending == 0) return false;
    }
    return true;
  }));
  // Well within the write time-out, which would free a blocked thread.
  RawConnection probe(port(), "127.0.0.2");
  for (const std::string target : {"/version", "/query?a=1"}) {
    probe.Send("GET", target);
    auto res = probe.Read(20000);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 200);
  }
  for (int fd : stalled) ::close(fd);
}

}  // namespace
}  // namespace korvane::server
