// The built `middleware` program: start-up, signals, drain, exit status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <pqxx/pqxx>
#include <thread>

#include "tests/server/middleware_process.hpp"
#include "tests/server/raw_http.hpp"
#include "tests/server/tcp_forwarder.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server {
namespace {

using testing::BaseEnvironment;
using testing::FreePort;
using testing::InOrder;
using testing::MiddlewareProcess;
using testing::RawConnection;
using namespace std::chrono_literals;

bool contains(const std::vector<std::string>& got, const std::string& message) {
  return std::find(got.begin(), got.end(), message) != got.end();
}

// A connection once the listener accepts (it logs "Starting server" just before).
std::optional<RawConnection> connectWhenListening(int port) {
  std::optional<RawConnection> c;
  testsupport::Eventually([&] {
    try {
      c.emplace(port);
      return true;
    } catch (...) {
      return false;
    }
  });
  return c;
}

TEST(MiddlewareProcessTest, SigtermWhileIdle) {
  const int port = FreePort();
  MiddlewareProcess p(BaseEnvironment(port));
  ASSERT_TRUE(p.WaitForLog("Starting server")) << p.Output();
  std::optional<RawConnection> keep_alive = connectWhenListening(port);
  ASSERT_TRUE(keep_alive);
  auto res = keep_alive->Do("GET", "/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("\"database\":\"healthy\""), std::string::npos) << res->body;
  // The request is logged once its answer is out, which may be just after the
  // client has read it.
  ASSERT_TRUE(p.WaitForLog("HTTP request")) << p.Output();

  p.Signal(SIGTERM);  // the keep-alive connection stays open, idle
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_TRUE(
      InOrder(p.Messages(), {"Starting Korvane", "Backend configuration", "Database connected", "Cache connected",
                             "Server starting", "Starting server", "HTTP request", "Received shutdown signal",
                             "Shutting down server", "Server stopped", "Shutdown complete"}));
}

TEST(MiddlewareProcessTest, SigintDuringASlowRequestLetsItFinish) {
  testsupport::TruncateTables({"bff_lookup_queue"});
  const int port = FreePort();
  MiddlewareProcess p(BaseEnvironment(port));
  ASSERT_TRUE(p.WaitForLog("Starting server")) << p.Output();

  // The source check of /health/backends reads the lookup queue; a lock held here
  // keeps that request running until the test lets go.
  pqxx::connection locker(testsupport::TestDatabase().ConnectionString());
  pqxx::work tx(locker);
  tx.exec0("LOCK TABLE bff_lookup_queue IN ACCESS EXCLUSIVE MODE");

  std::optional<RawConnection> slow = connectWhenListening(port);
  ASSERT_TRUE(slow);
  slow->Send("GET", "/health/backends");
  pqxx::connection watcher(testsupport::TestDatabase().ConnectionString());
  ASSERT_TRUE(testsupport::Eventually([&] {
    pqxx::nontransaction w(watcher);
    return w.exec1("SELECT count(*) FROM pg_locks WHERE NOT granted")[0].as<int>() > 0;
  }));

  p.Signal(SIGINT);
  ASSERT_TRUE(p.WaitForLog("Shutting down server"));
  p.Signal(SIGTERM);  // a second signal during the drain is ignored
  EXPECT_TRUE(p.Running());
  EXPECT_FALSE(contains(p.Messages(), "Server stopped"));

  tx.commit();
  auto res = slow->Read();
  ASSERT_TRUE(res) << p.Output();
  // Answered in full (its status depends on the suppliers, none of which answers here).
  EXPECT_TRUE(res->status == 200 || res->status == 503) << res->status;
  EXPECT_NE(res->body.find("\"af34_refresh\""), std::string::npos);
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_TRUE(InOrder(p.Messages(), {"Received shutdown signal", "Shutting down server", "HTTP request",
                                     "Server stopped", "Shutdown complete"}));
}

// A client still sending an upload does not hold up a clean stop: its body read
// ends with the shutdown, and the process exits 0 well within the drain's 30 s.
TEST(MiddlewareProcessTest, SigtermWhileAClientSendsAnUpload) {
  std::string tmp = (std::filesystem::temp_directory_path() / "korvane-upload-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmp.data()), nullptr);
  const int port = FreePort();
  auto env = BaseEnvironment(port);
  env["TMPDIR"] = tmp;
  MiddlewareProcess p(env);
  ASSERT_TRUE(p.WaitForLog("Starting server")) << p.Output();
  std::optional<RawConnection> upload = connectWhenListening(port);
  ASSERT_TRUE(upload);
  ASSERT_TRUE(
      upload->SendRaw("POST /api/v1/admin/fmo/import HTTP/1.1\r\nHost: t\r\n"
                      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 1000000\r\n\r\n"
                      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.zip\"\r\n\r\nPK"));
  // The handler writes the upload into a directory of its own as it reads.
  ASSERT_TRUE(testsupport::Eventually([&] {
    for (const auto& dir : std::filesystem::directory_iterator(tmp)) {
      if (std::filesystem::exists(dir.path() / "upload.zip")) return true;
    }
    return false;
  })) << p.Output();

  const auto signalled = std::chrono::steady_clock::now();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 25s);
  EXPECT_TRUE(InOrder(p.Messages(),
                      {"Received shutdown signal", "Shutting down server", "Server stopped", "Shutdown complete"}));
  std::filesystem::remove_all(tmp);
}

TEST(MiddlewareProcessTest, PortAlreadyTaken) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(taken, 1);
  socklen_t len = sizeof addr;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);

  MiddlewareProcess p(BaseEnvironment(port));
  EXPECT_EQ(p.Wait(), 1) << p.Output();
  ::close(taken);
  const auto messages = p.Messages();
  EXPECT_TRUE(InOrder(messages, {"Starting server", "Server error: server failed: listen tcp :" + std::to_string(port) +
                                                        ": bind: Address already in use"}));
  EXPECT_FALSE(contains(messages, "Shutting down server"));
  EXPECT_FALSE(contains(messages, "Shutdown complete"));
}

TEST(MiddlewareProcessTest, RedisDownAtStart) {
  const int port = FreePort();
  auto env = BaseEnvironment(port);
  env["REDIS_PORT"] = std::to_string(FreePort());
  MiddlewareProcess p(env);
  ASSERT_TRUE(p.WaitForLog("Starting server")) << p.Output();
  EXPECT_TRUE(InOrder(p.Messages(), {"Database connected", "Cache connected", "Server starting"}));

  std::optional<RawConnection> c = connectWhenListening(port);
  ASSERT_TRUE(c);
  auto health = c->Do("GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body,
            "{\"status\":\"warming_up\",\"services\":{\"cache\":\"unhealthy\",\"database\":\"healthy\"},"
            "\"warming_up\":true}\n");
  auto ready = c->Do("GET", "/ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body, "Cache not ready\n");

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Output();
}

TEST(MiddlewareProcessTest, DatabaseComingUpLate) {
  const int port = FreePort();
  const int db_port = FreePort();
  auto env = BaseEnvironment(port);
  const std::string real_port = env["DB_PORT"];
  env["DB_PORT"] = std::to_string(db_port);
  MiddlewareProcess p(env);
  ASSERT_TRUE(p.WaitForOutput("Database connection failed (attempt 2/10)")) << p.Output();

  testing::TCPForwarder db(db_port, std::stoi(real_port));
  db.Listen();
  ASSERT_TRUE(p.WaitForLog("Starting server")) << p.Output();
  EXPECT_TRUE(InOrder(p.Messages(), {"Backend configuration", "Database connected", "Cache connected"}));
  EXPECT_NE(p.Output().find("Retrying in 3s..."), std::string::npos);

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Output();
}

// Signals are watched from the start: one during the database retries ends the
// process as the signal would, without waiting for the retries to run out.
TEST(MiddlewareProcessTest, SigtermDuringTheStartUpRetries) {
  const int port = FreePort();
  auto env = BaseEnvironment(port);
  env["DB_PORT"] = std::to_string(FreePort());  // nothing listens there
  MiddlewareProcess p(env);
  ASSERT_TRUE(p.WaitForOutput("Database connection failed (attempt 1/10)")) << p.Output();
  p.Signal(SIGTERM);
  // The retries alone would take 27 s and end with status 1.
  EXPECT_EQ(p.Wait(20s), 128 + SIGTERM) << p.Output();
  const auto messages = p.Messages();
  EXPECT_TRUE(contains(messages, "Received shutdown signal"));
  EXPECT_FALSE(contains(messages, "Failed to initialize storage: "));
  EXPECT_EQ(p.Output().find("attempt 3/10"), std::string::npos) << p.Output();
}

// The first graph load waits on a locked table: a signal cancels it, the database
// and cache are closed, and the process ends as the signal would.
TEST(MiddlewareProcessTest, SigtermDuringTheFirstGraphLoad) {
  pqxx::connection locker(testsupport::TestDatabase().ConnectionString());
  pqxx::work tx(locker);
  tx.exec0("LOCK TABLE network_nodes IN ACCESS EXCLUSIVE MODE");
  const int port = FreePort();
  MiddlewareProcess p(BaseEnvironment(port));
  ASSERT_TRUE(p.WaitForLog("Cache connected")) << p.Output();
  pqxx::connection watcher(testsupport::TestDatabase().ConnectionString());
  ASSERT_TRUE(testsupport::Eventually([&] {
    pqxx::nontransaction w(watcher);
    return w.exec1("SELECT count(*) FROM pg_locks WHERE NOT granted")[0].as<int>() > 0;
  }));
  p.Signal(SIGTERM);
  const auto status = p.Wait(20s);
  tx.commit();
  EXPECT_EQ(status, 128 + SIGTERM) << p.Output();
  EXPECT_FALSE(contains(p.Messages(), "Starting server"));
}

TEST(MiddlewareProcessTest, DebugDirectoryThatCannotBeMade) {
  const int port = FreePort();
  auto env = BaseEnvironment(port);
  env["DEBUG_LOG_DIR"] = "/proc/korvane-cannot-be-made";
  MiddlewareProcess p(env);
  ASSERT_TRUE(p.WaitForLog("Starting server")) << p.Output();
  const auto lines = p.LogLines();
  int warnings = 0;
  for (const auto& l : lines) {
    if (l.value("message", "") == "Failed to initialize debug logging") {
      ++warnings;
      EXPECT_EQ(l["level"], "warning");
      EXPECT_FALSE(l.value("error", "").empty());
    }
  }
  EXPECT_EQ(warnings, 1);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Output();
}

TEST(MiddlewareProcessTest, InvalidConfiguration) {
  auto env = BaseEnvironment(FreePort());
  env["DEVELOPMENT_MODE"] = "false";
  MiddlewareProcess p(env);
  EXPECT_EQ(p.Wait(), 1);
  const auto lines = p.LogLines();
  ASSERT_EQ(lines.size(), 1u) << p.Output();
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_TRUE(
      lines[0]["message"].get<std::string>().starts_with("Failed to load configuration: invalid configuration: "))
      << lines[0];
}

}  // namespace
}  // namespace korvane::server
