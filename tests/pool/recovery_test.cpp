// The pool after the server dropped its sessions, as a restart does: dead idle
// connections are replaced before anyone uses them, and a connection that breaks
// while lent out is reported as broken and never reused. One test stops and starts
// a real server of its own.

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/storage/pool/pool.hpp"
#include "tests/pool/pool_support.hpp"
#include "tests/support/private_postgres.hpp"

namespace korvane::pool {
namespace {

using testing::Eventually;
using testing::OpenPool;
using testing::OpenPoolOn;
using testing::TerminateSessions;

int selectOne(Lease& lease) {
  pqxx::nontransaction tx(lease.Connection());
  return tx.exec1("SELECT 1")[0].as<int>();
}

TEST(PoolRecoveryTest, DeadIdleConnectionsAreReplaced) {
  auto pool = OpenPool(3, 3);
  std::vector<int> old_pids;
  {
    std::vector<Lease> leases;
    for (int i = 0; i < 3; ++i) {
      auto lease = pool->Acquire(core::Context::Background());
      ASSERT_TRUE(lease.has_value()) << lease.error().Message();
      old_pids.push_back(lease->Connection().backendpid());
      leases.push_back(std::move(*lease));
    }
  }
  ASSERT_EQ(pool->GetStats().idle, 3);

  TerminateSessions();

  // Every borrower gets a working connection; none of the dead ones is lent out.
  std::vector<Lease> leases;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto lease = pool->Acquire(core::Context::Background());
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    EXPECT_EQ(selectOne(*lease), 1);
    for (int pid : old_pids) {
      EXPECT_NE(lease->Connection().backendpid(), pid);
    }
    leases.push_back(std::move(*lease));
  }
  EXPECT_EQ(pool->GetStats().open, 3);
}

TEST(PoolRecoveryTest, ConnectionBrokenWhileLentIsReportedAndDropped) {
  auto pool = OpenPool(2, 2);
  {
    auto lease = pool->Acquire(core::Context::Background());
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    ASSERT_EQ(selectOne(*lease), 1);

    TerminateSessions();

    try {
      selectOne(*lease);
      FAIL() << "statement on a terminated session succeeded";
    } catch (const std::exception& e) {
      const core::Error err = lease->Failure(e);
      EXPECT_TRUE(err.Is(kConnectionBroken)) << err.Message();
      EXPECT_FALSE(err.Message().empty());
    }
  }
  EXPECT_EQ(pool->GetStats().open, 0);
  EXPECT_TRUE(pool->Ping(core::Context::Background()).has_value());
}

// The error of a statement on a lent connection (none when it worked).
std::optional<core::Error> statementError(Lease& lease) {
  try {
    selectOne(lease);
  } catch (const std::exception& e) {
    return lease.Failure(e);
  }
  return std::nullopt;
}

TEST(PoolRecoveryTest, ServerStopAndStartWithLeasesOut) {
  testsupport::PrivatePostgres server;
  auto pool = OpenPoolOn(server.Info().ConnectionString(), 3, 3);
  const auto ctx = core::Context::Background().WithTimeout(std::chrono::seconds(60));
  std::set<int> old_pids;
  std::vector<Lease> out;
  for (int i = 0; i < 3; ++i) {
    auto lease = pool->Acquire(ctx);
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    ASSERT_EQ(selectOne(*lease), 1);
    old_pids.insert(lease->Connection().backendpid());
    out.push_back(std::move(*lease));
  }
  out.pop_back();
  ASSERT_EQ(pool->GetStats().idle, 1);

  server.Stop();

  // A statement on a lent connection reports the break, and that connection is
  // closed when its lease ends.
  auto broken = statementError(out[0]);
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(broken->Is(kConnectionBroken)) << broken->Message();
  out.erase(out.begin());
  EXPECT_EQ(pool->GetStats().open, 2);  // one lent, one idle

  // Borrowing while the server is down fails at once with the connect error: the
  // dead idle connection is not lent out, and no slot stays taken.
  auto down = pool->Acquire(ctx);
  ASSERT_FALSE(down.has_value());
  EXPECT_NE(down.error().Message().find("Connection refused"), std::string::npos) << down.error().Message();
  EXPECT_FALSE(pool->Ping(ctx).has_value());
  EXPECT_EQ(pool->GetStats().open, 1);
  EXPECT_EQ(pool->GetStats().idle, 0);

  server.Start();

  // The lease kept through the restart lost its session with it.
  broken = statementError(out[0]);
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(broken->Is(kConnectionBroken)) << broken->Message();

  // New borrowers get sessions of the new server. With the pool full, a waiter
  // gets the slot the broken lease frees.
  std::vector<Lease> fresh;
  for (int i = 0; i < 2; ++i) {
    auto lease = pool->Acquire(ctx);
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    fresh.push_back(std::move(*lease));
  }
  std::optional<core::Result<Lease>> waited;
  std::jthread waiter([&] { waited.emplace(pool->Acquire(ctx)); });
  ASSERT_TRUE(Eventually([&] { return pool->GetStats().waiting == 1; }));
  out.clear();
  waiter.join();
  ASSERT_TRUE(waited->has_value()) << waited->error().Message();
  fresh.push_back(std::move(**waited));
  for (Lease& lease : fresh) {
    EXPECT_EQ(selectOne(lease), 1);
    EXPECT_FALSE(old_pids.contains(lease.Connection().backendpid()));
  }
  EXPECT_EQ(pool->GetStats().open, 3);
  fresh.clear();
  EXPECT_EQ(pool->GetStats().idle, 3);
  EXPECT_TRUE(pool->Ping(ctx).has_value());
}

}  // namespace
}  // namespace korvane::pool
