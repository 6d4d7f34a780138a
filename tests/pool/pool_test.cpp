// Lending and taking back connections: reuse, the open and idle limits, lifetime,
// waiting for a connection, closing, and the pool's own errors.

#include "internal/storage/pool/pool.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "tests/pool/pool_support.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::pool {
namespace {

using testing::Eventually;
using testing::OpenPool;

template <typename T>
core::Status statusOf(core::Result<T> result) {
  if (!result) {
    return core::Fail(result.error());
  }
  return {};
}

int pidOf(Lease& lease) { return lease.Connection().backendpid(); }

int poolSelectOne(Lease& lease) {
  pqxx::nontransaction tx(lease.Connection());
  return tx.exec1("SELECT 1")[0].as<int>();
}

// A connection for the test to hold, as an optional it can reset to give it back.
std::optional<Lease> holdOne(Pool& pool) {
  auto lease = pool.Acquire(core::Context::Background());
  if (!lease) {
    ADD_FAILURE() << lease.error().Message();
    return std::nullopt;
  }
  return std::move(*lease);
}

TEST(PoolTest, ReusesAnIdleConnection) {
  auto pool = OpenPool(5, 2);
  const auto ctx = core::Context::Background();
  int first_pid = 0;
  {
    auto lease = pool->Acquire(ctx);
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    EXPECT_EQ(poolSelectOne(*lease), 1);
    first_pid = pidOf(*lease);
  }
  EXPECT_EQ(pool->GetStats().idle, 1);
  auto again = pool->Acquire(ctx);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(pidOf(*again), first_pid);
  EXPECT_EQ(pool->GetStats().open, 1);
}

TEST(PoolTest, KeepsAtMostMaxIdle) {
  struct Case {
    const char* name;
    int max_idle;
    int want_idle;
  };
  const Case cases[] = {
      {"none kept", 0, 0},
      {"one kept", 1, 1},
      {"all kept", 5, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = OpenPool(5, c.max_idle);
    {
      std::vector<Lease> leases;
      for (int i = 0; i < 3; ++i) {
        auto lease = pool->Acquire(core::Context::Background());
        ASSERT_TRUE(lease.has_value()) << lease.error().Message();
        leases.push_back(std::move(*lease));
      }
      EXPECT_EQ(pool->GetStats().open, 3);
    }
    EXPECT_EQ(pool->GetStats().idle, c.want_idle);
    EXPECT_EQ(pool->GetStats().open, c.want_idle);
  }
}

TEST(PoolTest, ConnectionsPastTheirLifetimeAreReplaced) {
  auto pool = OpenPool(5, 5, std::chrono::nanoseconds(1));
  std::set<int> pids;
  for (int i = 0; i < 3; ++i) {
    auto lease = pool->Acquire(core::Context::Background());
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    EXPECT_EQ(poolSelectOne(*lease), 1);
    pids.insert(pidOf(*lease));
  }
  EXPECT_EQ(pids.size(), 3u);
  EXPECT_EQ(pool->GetStats().open, 0);
}

TEST(PoolTest, ExhaustedPoolWaitsUntilTheDeadline) {
  auto pool = OpenPool(2, 2);
  auto a = pool->Acquire(core::Context::Background());
  auto b = pool->Acquire(core::Context::Background());
  ASSERT_TRUE(a.has_value() && b.has_value());

  auto ctx = core::Context::Background().WithTimeout(std::chrono::milliseconds(100));
  auto third = pool->Acquire(ctx);
  ASSERT_FALSE(third.has_value());
  EXPECT_TRUE(third.error().Is(core::kDeadlineExceeded)) << third.error().Message();
  EXPECT_EQ(pool->GetStats().open, 2);
  EXPECT_EQ(pool->GetStats().waiting, 0);
}

TEST(PoolTest, WaiterGetsTheConnectionGivenBack) {
  auto pool = OpenPool(1, 1);
  std::optional<Lease> held = holdOne(*pool);
  ASSERT_TRUE(held.has_value());
  const int pid = pidOf(*held);

  std::optional<core::Result<Lease>> got;
  std::jthread waiter([&] { got.emplace(pool->Acquire(core::Context::Background())); });
  ASSERT_TRUE(Eventually([&] { return pool->GetStats().waiting == 1; }));
  held.reset();
  waiter.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value()) << got->error().Message();
  EXPECT_EQ(pidOf(**got), pid);
}

// One connection: A holds it, W1 and W2 wait for it. A gives it back just as W1's
// context ends, so W1 is woken for the connection and leaves without it. W2 must
// then get it instead of sleeping beside an idle connection.
TEST(PoolTest, WaiterLeavingAtTheHandOverPassesItOn) {
  struct Case {
    const char* name;
    std::function<core::Context()> w1_context;
    // Ends W1's context once W1 has been woken for the connection.
    std::function<void(const core::Context&)> end;
    const core::ErrorCode& want;
  };
  const Case cases[] = {
      {"deadline passes", [] { return core::Context::Background().WithTimeout(std::chrono::seconds(1)); },
       [](const core::Context& ctx) { Eventually([&] { return ctx.Done(); }); }, core::kDeadlineExceeded},
      {"cancelled", [] { return core::Context::Background().WithCancel(); },
       [](const core::Context& ctx) { ctx.Cancel(); }, core::kCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pool = OpenPool(1, 1);
    std::optional<Lease> held = holdOne(*pool);
    ASSERT_TRUE(held.has_value());
    const int pid = pidOf(*held);

    // W1 is first in line, so the connection given back is handed to it; the hook
    // ends its context between that hand-over and W1 looking at the pool.
    const core::Context w1_context = c.w1_context();
    std::thread::id w1_id;
    pool->SetWakeHookForTest([&] {
      if (std::this_thread::get_id() == w1_id) {
        c.end(w1_context);
      }
    });
    std::optional<core::Result<Lease>> got1;
    std::jthread w1([&] {
      w1_id = std::this_thread::get_id();
      got1.emplace(pool->Acquire(w1_context));
    });
    ASSERT_TRUE(Eventually([&] { return pool->GetStats().waiting == 1; }));

    auto w2_context = core::Context::Background().WithCancel();
    std::optional<core::Result<Lease>> got2;
    std::atomic<bool> w2_done = false;
    std::jthread w2([&] {
      got2.emplace(pool->Acquire(w2_context));
      w2_done = true;
    });
    // Ends both waits on the way out, so that a waiter never woken cannot hang the test.
    struct CancelOnExit {
      core::Context w1, w2;
      ~CancelOnExit() {
        w1.Cancel();
        w2.Cancel();
      }
    } end_waits{w1_context, w2_context};
    ASSERT_TRUE(Eventually([&] { return pool->GetStats().waiting == 2; }));

    ASSERT_FALSE(w1_context.Done()) << "the hand-over must come before W1's context ends";
    held.reset();
    w1.join();
    ASSERT_TRUE(got1.has_value());
    ASSERT_FALSE(got1->has_value());
    EXPECT_TRUE(got1->error().Is(c.want)) << got1->error().Message();

    EXPECT_TRUE(Eventually([&] { return w2_done.load(); }, std::chrono::seconds(5)))
        << "W2 still waits; idle connections: " << pool->GetStats().idle;
    w2_context.Cancel();
    w2.join();
    ASSERT_TRUE(got2.has_value());
    ASSERT_TRUE(got2->has_value()) << got2->error().Message();
    EXPECT_EQ(pidOf(**got2), pid);
    EXPECT_EQ(pool->GetStats().waiting, 0);
  }
}

TEST(PoolTest, CancellingAWaiterEndsItsWait) {
  auto pool = OpenPool(1, 1);
  auto held = pool->Acquire(core::Context::Background());
  ASSERT_TRUE(held.has_value()) << held.error().Message();

  auto ctx = core::Context::Background().WithCancel();
  std::optional<core::Result<Lease>> got;
  std::jthread waiter([&] { got.emplace(pool->Acquire(ctx)); });
  ASSERT_TRUE(Eventually([&] { return pool->GetStats().waiting == 1; }));
  ctx.Cancel();
  waiter.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_TRUE(got->error().Is(core::kCanceled)) << got->error().Message();
}

TEST(PoolTest, ClosedPoolRefusesAndWakesWaiters) {
  auto pool = OpenPool(1, 1);
  std::optional<Lease> held = holdOne(*pool);
  ASSERT_TRUE(held.has_value());
  std::optional<core::Result<Lease>> got;
  std::jthread waiter([&] { got.emplace(pool->Acquire(core::Context::Background())); });
  ASSERT_TRUE(Eventually([&] { return pool->GetStats().waiting == 1; }));

  ASSERT_TRUE(pool->Close().has_value());
  waiter.join();
  ASSERT_FALSE(got->has_value());
  EXPECT_TRUE(got->error().Is(kClosed));
  EXPECT_EQ(got->error().Message(), "connection pool is closed");

  // The lent connection still works until it comes back, and is then closed.
  EXPECT_EQ(poolSelectOne(*held), 1);
  held.reset();
  EXPECT_EQ(pool->GetStats().open, 0);

  struct Case {
    const char* name;
    core::Status status;
  };
  const Case cases[] = {
      {"acquire", statusOf(pool->Acquire(core::Context::Background()))},
      {"ping", pool->Ping(core::Context::Background())},
      {"dedicated", statusOf(pool->OpenDedicated(core::Context::Background()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status.has_value());
    EXPECT_TRUE(c.status.error().Is(kClosed));
  }
  EXPECT_TRUE(pool->Close().has_value());
}

TEST(PoolTest, DiscardedConnectionIsNotReused) {
  auto pool = OpenPool(2, 2);
  int pid = 0;
  {
    auto lease = pool->Acquire(core::Context::Background());
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    pid = pidOf(*lease);
    lease->Discard();
  }
  EXPECT_EQ(pool->GetStats().open, 0);
  auto lease = pool->Acquire(core::Context::Background());
  ASSERT_TRUE(lease.has_value()) << lease.error().Message();
  EXPECT_NE(pidOf(*lease), pid);
}

TEST(PoolTest, ConnectionLeftInATransactionIsNotReused) {
  auto pool = OpenPool(2, 2);
  int pid = 0;
  {
    auto lease = pool->Acquire(core::Context::Background());
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    pid = pidOf(*lease);
    pqxx::nontransaction tx(lease->Connection());
    tx.exec0("BEGIN");
  }
  EXPECT_EQ(pool->GetStats().open, 0);
  auto lease = pool->Acquire(core::Context::Background());
  ASSERT_TRUE(lease.has_value()) << lease.error().Message();
  EXPECT_NE(pidOf(*lease), pid);
}

TEST(PoolTest, DedicatedConnectionIsOutsideTheLimits) {
  auto pool = OpenPool(1, 1);
  auto held = pool->Acquire(core::Context::Background());
  ASSERT_TRUE(held.has_value()) << held.error().Message();
  auto own = pool->OpenDedicated(core::Context::Background());
  ASSERT_TRUE(own.has_value()) << own.error().Message();
  EXPECT_EQ(pool->GetStats().open, 1);
  pqxx::nontransaction tx(**own);
  EXPECT_EQ(tx.exec1("SELECT 2")[0].as<int>(), 2);
}

TEST(PoolTest, PingAndStatementErrors) {
  auto pool = OpenPool(2, 2);
  EXPECT_TRUE(pool->Ping(core::Context::Background()).has_value());

  int pid = 0;
  {
    auto lease = pool->Acquire(core::Context::Background());
    ASSERT_TRUE(lease.has_value()) << lease.error().Message();
    pid = pidOf(*lease);
    try {
      pqxx::nontransaction tx(lease->Connection());
      tx.exec("SELECT * FROM no_such_table");
      FAIL() << "statement succeeded";
    } catch (const std::exception& e) {
      const core::Error err = lease->Failure(e);
      EXPECT_EQ(err.Message(), R"(relation "no_such_table" does not exist)");
      EXPECT_FALSE(err.Is(kConnectionBroken));
    }
  }
  // A failed statement leaves a sound connection, which goes back to the pool.
  auto again = pool->Acquire(core::Context::Background());
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(pidOf(*again), pid);
}

// The server's own word that it ends the session counts as a broken connection
// even while libpq has not yet seen the socket close; the connection is dropped.
TEST(PoolTest, ServerEndingTheSessionIsABrokenConnection) {
  struct Case {
    const char* sqlstate;
    bool broken;
  } cases[] = {{"57P01", true}, {"57P02", true}, {"08006", true}, {"42P01", false}, {"57014", false}};
  auto pool = OpenPool(1, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sqlstate);
    int pid = 0;
    {
      auto lease = pool->Acquire(core::Context::Background());
      ASSERT_TRUE(lease.has_value()) << lease.error().Message();
      pid = pidOf(*lease);
      const pqxx::sql_error e("ERROR:  from the server\n", "SELECT 1", c.sqlstate);
      EXPECT_EQ(lease->Failure(e).Is(kConnectionBroken), c.broken);
    }
    auto next = pool->Acquire(core::Context::Background());
    ASSERT_TRUE(next.has_value()) << next.error().Message();
    EXPECT_EQ(pidOf(*next) != pid, c.broken);
  }
}

TEST(PoolTest, OpenChecksTheConnectionString) {
  Settings settings;
  settings.connection_string = "host=localhost password=hunter2 oops";
  auto pool = Pool::Open(settings);
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().Message(), "invalid connection string");

  settings.connection_string = "postgres://u:hunter2@localhost:5432/db?sslmode=disable";
  EXPECT_TRUE(Pool::Open(settings).has_value());
}

TEST(PoolTest, ConnectFailureFreesTheSlot) {
  Settings settings;
  settings.connection_string = fmt::format(
      "host=127.0.0.1 port={} user=postgres password=hunter2 dbname=x sslmode=disable", testing::ClosedPort());
  settings.max_open = 1;
  auto pool = Pool::Open(settings);
  ASSERT_TRUE(pool.has_value());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto lease = (*pool)->Acquire(core::Context::Background());
    ASSERT_FALSE(lease.has_value());
    EXPECT_NE(lease.error().Message().find("Connection refused"), std::string::npos) << lease.error().Message();
    EXPECT_EQ(lease.error().Message().find("hunter2"), std::string::npos);
    EXPECT_EQ((*pool)->GetStats().open, 0);
  }
}

}  // namespace
}  // namespace korvane::pool
