// The caller's context reaches the server: a deadline or a cancellation ends a
// running statement there, and connecting ends with the context too.

#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/storage/pool/pool.hpp"
#include "internal/storage/pool/server_address.hpp"
#include "tests/pool/pool_support.hpp"

namespace korvane::pool {
namespace {

using testing::Eventually;
using testing::OpenPool;
using testing::SessionState;

// Runs a statement far longer than a test waits and returns the lease's error.
core::Error runLongStatement(Lease& lease) {
  try {
    pqxx::nontransaction tx(lease.Connection());
    tx.exec("SELECT pg_sleep(30)");
  } catch (const std::exception& e) {
    return lease.Failure(e);
  }
  return core::Error("statement finished");
}

TEST(PoolDeadlineTest, DeadlineEndsTheRunningStatement) {
  auto pool = OpenPool(2, 2);
  // Connected beforehand, so that the deadline is spent on the statement, not on
  // connecting to a busy server.
  {
    auto warm = pool->Acquire(core::Context::Background());
    ASSERT_TRUE(warm.has_value()) << warm.error().Message();
  }
  int pid = 0;
  {
    const auto ctx = core::Context::Background().WithTimeout(std::chrono::seconds(1));
    auto lease = pool->Acquire(ctx);
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    pid = lease->Connection().backendpid();

    const core::Error err = runLongStatement(*lease);
    EXPECT_TRUE(err.Is(core::kDeadlineExceeded)) << err.Message();
    // The session lives on, no longer running anything: the statement was
    // cancelled on the server, not left running behind a closed socket.
    EXPECT_TRUE(Eventually([&] { return SessionState(pid) == "idle"; })) << SessionState(pid);
  }
  // It was sent a cancel request, so it is not lent out again.
  auto next = pool->Acquire(core::Context::Background());
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_NE(next->Connection().backendpid(), pid);
}

TEST(PoolDeadlineTest, CancellationEndsTheRunningStatement) {
  auto pool = OpenPool(2, 2);
  auto ctx = core::Context::Background().WithCancel();
  auto lease = pool->Acquire(ctx);
  ASSERT_TRUE(lease.has_value()) << lease.error().Message();
  const int pid = lease->Connection().backendpid();

  std::jthread canceller([&] {
    if (Eventually([&] { return SessionState(pid) == "active"; })) {
      ctx.Cancel();
    }
  });
  const core::Error err = runLongStatement(*lease);
  EXPECT_TRUE(err.Is(core::kCanceled)) << err.Message();
  EXPECT_TRUE(Eventually([&] { return SessionState(pid) == "idle"; })) << SessionState(pid);
}

TEST(PoolDeadlineTest, EndedLeaseIsNoLongerWatched) {
  // A lease that ended before its deadline must not have a later statement on the
  // same connection cancelled when that deadline passes. The deadline leaves room
  // for a slow connect on a loaded machine; the statement then outlasts it.
  auto pool = OpenPool(1, 1);
  int pid = 0;
  auto ctx = core::Context::Background().WithTimeout(std::chrono::seconds(2));
  {
    auto lease = pool->Acquire(ctx);
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    pid = lease->Connection().backendpid();
  }
  auto lease = pool->Acquire(core::Context::Background());
  ASSERT_TRUE(lease.has_value()) << lease.error().Message();
  ASSERT_EQ(lease->Connection().backendpid(), pid);
  const double sleep_seconds = std::chrono::duration<double>(*ctx.Remaining()).count() + 0.3;
  pqxx::nontransaction tx(lease->Connection());
  EXPECT_NO_THROW(tx.exec("SELECT pg_sleep(" + std::to_string(sleep_seconds) + ")"));
  EXPECT_TRUE(ctx.Done());
}

TEST(PoolDeadlineTest, ConnectingEndsWithTheContext) {
  testing::SilentServer server;
  Settings settings;
  settings.connection_string = server.ConnectionString();
  auto pool = Pool::Open(settings);
  ASSERT_TRUE(pool.has_value());

  const auto ctx = core::Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto lease = (*pool)->Acquire(ctx);
  ASSERT_FALSE(lease.has_value());
  EXPECT_TRUE(lease.error().Is(core::kDeadlineExceeded)) << lease.error().Message();
  EXPECT_EQ((*pool)->GetStats().open, 0);

  auto cancelled = core::Context::Background().WithCancel();
  std::optional<core::Status> ping;
  std::jthread pinger([&] { ping.emplace((*pool)->Ping(cancelled)); });
  ASSERT_TRUE(Eventually([&] { return (*pool)->GetStats().open == 1; }));
  cancelled.Cancel();
  pinger.join();
  ASSERT_FALSE(ping->has_value());
  EXPECT_TRUE(ping->error().Is(core::kCanceled)) << ping->error().Message();
}

// A server that accepts and never answers: the ping's own limit names the server
// and the limit; the caller's cancellation stays the caller's.
TEST(PoolDeadlineTest, PingWithinNamesTheSilentServer) {
  testing::SilentServer server;
  auto pool = Pool::Open(Settings{.connection_string = server.ConnectionString()});
  ASSERT_TRUE(pool.has_value());

  auto st = (*pool)->PingWithin(core::Context::Background(), std::chrono::seconds(1));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "no answer from 127.0.0.1:" + std::to_string(server.port()) + " within 1s");
  EXPECT_TRUE(st.error().Is(core::kDeadlineExceeded));

  auto cancelled = core::Context::Background().WithCancel();
  cancelled.Cancel();
  st = (*pool)->PingWithin(cancelled, std::chrono::seconds(1));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "context canceled");
}

TEST(PoolDeadlineTest, ServerAddressAsLibpqWouldConnect) {
  struct Case {
    std::string dsn;
    std::string want;
  };
  const Case cases[] = {
      {"postgres://u:secret@db.example:6432/x", "db.example:6432"},
      {"postgres://u@[::1]/x", "::1:5432"},
      {"host=10.0.0.1 port=7000 password=secret", "10.0.0.1:7000"},
      {"hostaddr=10.0.0.2", "10.0.0.2:5432"},
      {"host=/run/pg port=5433", "/run/pg/.s.PGSQL.5433"},
      {"host=a,b port=1,2", "a:1, b:2"},
      {"host=a,b port=9", "a:9, b:9"},
      {"host='unclosed", "the database server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    EXPECT_EQ(ServerAddress(c.dsn), c.want);
  }
}

TEST(PoolDeadlineTest, ContextThatAlreadyEndedGetsNoConnection) {
  auto pool = OpenPool(2, 2);
  auto ctx = core::Context::Background().WithCancel();
  ctx.Cancel();
  auto lease = pool->Acquire(ctx);
  ASSERT_FALSE(lease.has_value());
  EXPECT_TRUE(lease.error().Is(core::kCanceled));
  EXPECT_EQ(pool->GetStats().open, 0);
}

}  // namespace
}  // namespace korvane::pool
