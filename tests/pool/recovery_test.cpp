// The pool after the server dropped its sessions, as a restart does: dead idle
// connections are replaced before anyone uses them, and a connection that breaks
// while lent out is reported as broken and never reused.

#include <vector>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/storage/pool/pool.hpp"
#include "tests/pool/pool_support.hpp"

namespace korvane::pool {
namespace {

using testing::OpenPool;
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

}  // namespace
}  // namespace korvane::pool
