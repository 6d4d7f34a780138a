// The lookup queue's claim side against the real table: claim order, claims from
// many connections at once, the stale reset, finishing and releasing items, and
// the claim's plan on the pending items' index.

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/state/bff_queue_store.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::telia {
namespace {

using namespace testing;
using std::chrono::minutes;
using namespace std::string_literals;

class BFFQueueClaimTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TruncateTables({"bff_lookup_queue"}); }
  BFFQueueStore store_ = NewBFFQueueStore(TestPool());
};

// Sums up an item in one text. concat_ws leaves out NULLs, so the text grows with the item:
// "in_progress/true/false" after a claim, "completed/true/true/7" once finished with cache id 7. A
// missing fourth part means that error_message is NULL, not empty.
std::string statusOf(std::int64_t id) {
  return QueryValue(
      "SELECT concat_ws('/', status, (started_at IS NOT NULL)::text, (completed_at IS NOT NULL)::text, "
      "error_message, af34_cache_id) FROM bff_lookup_queue WHERE id = " +
      std::to_string(id));
}

TEST_F(BFFQueueClaimTest, ClaimsByTierThenAge) {
  struct Case {
    const char* name;
    const char* rows;  // (street, tier, queued minutes ago)
    std::vector<std::string> want;
  } cases[] = {
      {"lower tier first even when younger", "('Tre', 3, 10), ('Ett', 1, 1)", {"Ett", "Tre"}},
      {"older first within a tier", "('Ny', 2, 1), ('Gammal', 2, 30), ('Mellan', 2, 5)", {"Gammal", "Mellan", "Ny"}},
      {"only pending items", "('Klar', 1, 9), ('Väntar', 5, 1)", {"Väntar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // The third value is an age in minutes, so 30 is queued earlier than 5 and must be claimed
    // first within its tier.
    testsupport::ExecSQL(std::string("INSERT INTO bff_lookup_queue (street, city, priority_tier, queued_at) "
                                     "SELECT s, 'Umeå', t, now() - m * interval '1 minute' FROM (VALUES ") +
                         c.rows + ") AS v(s, t, m)");
    // Klar has the lowest tier and the greatest age of its case, so nothing but its status can
    // keep it from being claimed. The other cases have no such street and are not touched.
    testsupport::ExecSQL("UPDATE bff_lookup_queue SET status = 'completed' WHERE street = 'Klar'");
    std::vector<std::string> got;
    // Ends because a claimed item is no longer pending. The outer result tells of a failure, the
    // inner optional of an empty queue.
    while (true) {
      auto item = store_.PickNext(TestContext());
      ASSERT_TRUE(item.has_value()) << item.error().Message();
      if (!*item) {
        break;
      }
      got.push_back((*item)->Street);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(BFFQueueClaimTest, ClaimReturnsTheWholeRow) {
  testsupport::ExecSQL(
      "INSERT INTO bff_lookup_queue (street, street_number, entrance, city, kommun, fastighet_ref, priority_tier) "
      "VALUES ('Åvägen', '3', 'B', 'Umeå', 'Umeå kommun', 'UMEÅ ÅN 1:2', 2)");
  auto item = store_.PickNext(TestContext());
  ASSERT_TRUE(item.has_value()) << item.error().Message();
  ASSERT_TRUE(item->has_value());
  const BFFQueueItem& got = **item;
  EXPECT_GT(got.ID, 0);
  EXPECT_EQ(got.Street, "Åvägen");
  EXPECT_EQ(got.StreetNumber, "3");
  EXPECT_EQ(got.Entrance, "B");
  EXPECT_EQ(got.City, "Umeå");
  EXPECT_EQ(got.Kommun, "Umeå kommun");
  EXPECT_EQ(got.FastighetRef, "UMEÅ ÅN 1:2");
  EXPECT_EQ(got.PriorityTier, 2);
  EXPECT_EQ(got.Status, "in_progress");
  ASSERT_TRUE(got.StartedAt.has_value());
  // Start and queue time must be read the same way. A time-zone slip in one of them would put them
  // hours apart and break one of these two bounds.
  EXPECT_GE(*got.StartedAt, got.QueuedAt);
  EXPECT_LT(*got.StartedAt - got.QueuedAt, minutes(1));
  EXPECT_FALSE(got.CompletedAt.has_value());
  // The column is NULL here, as the status text below shows by ending after three parts; the item
  // gives it as an empty string, while the missing cache id stays an empty optional.
  EXPECT_EQ(got.ErrorMessage, "");
  EXPECT_FALSE(got.AF34CacheID.has_value());
  EXPECT_EQ(statusOf(got.ID), "in_progress/true/false");
}

// Workers on connections of their own claim at once until the queue is empty:
// every item is claimed exactly once, and nobody waits for another's lock.
TEST_F(BFFQueueClaimTest, ConcurrentClaimsNeverShareAnItem) {
  constexpr int kItems = 400;
  constexpr int kWorkers = 8;
  // The tiers run from 1 to 3, so the workers compete across tiers and not just by age.
  testsupport::ExecSQL(
      "INSERT INTO bff_lookup_queue (street, street_number, city, priority_tier) "
      "SELECT 'Gatan', g::text, 'Ort', 1 + g % 3 FROM generate_series(1, " +
      std::to_string(kItems) + ") g");
  // Both vectors get their full size before the threads start, and each worker writes its own
  // slot, so no lock is needed.
  std::vector<std::vector<std::int64_t>> claimed(kWorkers);
  std::vector<std::string> errors(kWorkers);
  {
    // A jthread joins in its destructor, so leaving this block waits for the workers. The slots
    // may be read only after it.
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      // The worker number is captured by value because the loop changes w while the threads run.
      workers.emplace_back([&, w] {
        // A pool with one connection per worker makes the claims meet in the database and not in
        // the queue for a shared pool.
        auto db = pool::Pool::Open({.connection_string = ConnectionString(), .max_open = 1, .max_idle = 1});
        if (!db) {
          // A fatal assertion in here would leave just the lambda, so the text is kept and checked
          // after the join.
          errors[w] = db.error().Message();
          return;
        }
        BFFQueueStore store = NewBFFQueueStore(**db);
        while (true) {
          auto item = store.PickNext(TestContext());
          if (!item) {
            errors[w] = item.error().Message();
            return;
          }
          if (!*item) {
            return;
          }
          claimed[w].push_back((*item)->ID);
        }
      });
    }
  }
  std::set<std::int64_t> all;
  std::size_t total = 0;
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(errors[w], "") << "worker " << w;
    total += claimed[w].size();
    all.insert(claimed[w].begin(), claimed[w].end());
  }
  // Two counts are needed: the total shows that 400 claims were made, the set that they were 400
  // different items. An item claimed twice would make the two differ.
  EXPECT_EQ(total, static_cast<std::size_t>(kItems));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kItems));
  EXPECT_EQ(QueryValue("SELECT count(*) FROM bff_lookup_queue WHERE status = 'in_progress'"), std::to_string(kItems));
}

// A claim skips an item another transaction holds locked instead of waiting for it.
TEST_F(BFFQueueClaimTest, ClaimSkipsALockedItem) {
  // The locked item has the lower tier, so without the lock it would be claimed first.
  testsupport::ExecSQL(
      "INSERT INTO bff_lookup_queue (street, city, priority_tier) VALUES ('Låst', 'Ort', 1), ('Fri', 'Ort', 2)");
  // The lock has to belong to another session, as a transaction is not held up by its own row
  // locks.
  pqxx::connection conn(ConnectionString());
  pqxx::work holder(conn);
  holder.exec("SELECT id FROM bff_lookup_queue WHERE street = 'Låst' FOR UPDATE");
  auto first = store_.PickNext(TestContext());
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->Street, "Fri");
  // Låst is still pending, yet the claim reports an empty queue. An empty answer therefore means
  // that nothing can be claimed now, not that nothing is pending.
  auto none = store_.PickNext(TestContext());
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_FALSE(none->has_value());
  // Rolling back frees the row and leaves it unchanged, so the next claim gets it.
  holder.abort();
  auto last = store_.PickNext(TestContext());
  ASSERT_TRUE(last.has_value() && last->has_value());
  EXPECT_EQ((*last)->Street, "Låst");
}

TEST_F(BFFQueueClaimTest, ResetStaleReleasesOnlyOldClaims) {
  // Elva and Nio lie a minute to either side of the ten-minute limit, which leaves room for a slow
  // run. Klar and Fel started an hour ago, so age alone must not be enough for a reset.
  testsupport::ExecSQL(
      "INSERT INTO bff_lookup_queue (street, city, status, started_at, completed_at) VALUES "
      "('Elva', 'Ort', 'in_progress', now() - interval '11 minutes', NULL), "
      "('Nio', 'Ort', 'in_progress', now() - interval '9 minutes', NULL), "
      "('Klar', 'Ort', 'completed', now() - interval '1 hour', now()), "
      "('Fel', 'Ort', 'failed', now() - interval '1 hour', now()), "
      "('Väntar', 'Ort', 'pending', NULL, NULL)");
  auto reset = store_.ResetStale(TestContext(), minutes(10));
  ASSERT_TRUE(reset.has_value()) << reset.error().Message();
  EXPECT_EQ(*reset, 1);
  // The reset also clears started_at. Nio keeps its claim, and the finished items keep their
  // status and start time.
  EXPECT_EQ(QueryValue("SELECT string_agg(street || ':' || status || ':' || (started_at IS NULL), ',' ORDER BY id) "
                       "FROM bff_lookup_queue"),
            "Elva:pending:true,Nio:in_progress:false,Klar:completed:false,Fel:failed:false,Väntar:pending:true");
  // A second run finds nothing, since Elva is pending by now.
  auto again = store_.ResetStale(TestContext(), minutes(10));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0);
}

TEST_F(BFFQueueClaimTest, FinishingOverwritesWhateverTheStatus) {
  testsupport::ExecSQL("INSERT INTO bff_lookup_queue (street, city) VALUES ('A', 'Ort'), ('B', 'Ort')");
  auto a = store_.PickNext(TestContext());
  ASSERT_TRUE(a.has_value() && a->has_value());
  const auto id = (*a)->ID;

  ASSERT_TRUE(store_.MarkFailed(TestContext(), id, "first").has_value());
  // Kept as text and cast back by the server in the comparison below, which shows that a second
  // failure never moves the completion time backwards.
  const auto first_done = QueryValue("SELECT completed_at FROM bff_lookup_queue WHERE id = " + std::to_string(id));
  ASSERT_TRUE(store_.MarkFailed(TestContext(), id, "second").has_value());
  EXPECT_EQ(statusOf(id), "failed/true/true/second");
  EXPECT_EQ(
      QueryValue("SELECT completed_at >= '" + first_done + "' FROM bff_lookup_queue WHERE id = " + std::to_string(id)),
      "t");

  // A failed item can still be completed. The earlier error text stays, and cache id 0 is stored
  // as a value, not as NULL, so it shows up as the last part.
  ASSERT_TRUE(store_.MarkCompleted(TestContext(), id, 0).has_value());
  EXPECT_EQ(statusOf(id), "completed/true/true/second/0");

  // A failure text holding bytes of a reply body is stored, repaired.
  ASSERT_TRUE(store_.MarkFailed(TestContext(), id, "HTTP 503: \xff\xfe body\0x"s).has_value());
  // Each of the two invalid bytes becomes U+FFFD, which is EF BF BD in UTF-8, and the NUL is
  // dropped, so "body" and "x" join.
  EXPECT_EQ(QueryValue("SELECT error_message FROM bff_lookup_queue WHERE id = " + std::to_string(id)),
            "HTTP 503: \xEF\xBF\xBD\xEF\xBF\xBD bodyx");

  // Unknown ids are no error.
  EXPECT_TRUE(store_.MarkCompleted(TestContext(), 999999, 5).has_value());
  EXPECT_TRUE(store_.MarkFailed(TestContext(), 999999, "x").has_value());
}

TEST_F(BFFQueueClaimTest, ReleaseClaimPutsOnlyClaimedItemsBack) {
  testsupport::ExecSQL("INSERT INTO bff_lookup_queue (street, city) VALUES ('A', 'Ort'), ('B', 'Ort')");
  // A and B are inserted by one statement with equal tiers, so their claim order is not fixed. The
  // test goes by the claimed ids, not by the streets.
  auto a = store_.PickNext(TestContext());
  auto b = store_.PickNext(TestContext());
  ASSERT_TRUE(a.has_value() && a->has_value() && b.has_value() && b->has_value());
  ASSERT_TRUE(store_.MarkCompleted(TestContext(), (*b)->ID, 7).has_value());

  auto released = store_.ReleaseClaim(TestContext(), (*a)->ID);
  ASSERT_TRUE(released.has_value()) << released.error().Message();
  EXPECT_TRUE(*released);
  // Releasing clears started_at as well, so the item looks as it did before the claim.
  EXPECT_EQ(statusOf((*a)->ID), "pending/false/false");

  auto finished = store_.ReleaseClaim(TestContext(), (*b)->ID);
  // Releasing a finished item is no failure: the call succeeds with false, and the item keeps its
  // status and cache id.
  ASSERT_TRUE(finished.has_value());
  EXPECT_FALSE(*finished);
  EXPECT_EQ(statusOf((*b)->ID), "completed/true/true/7");

  // The released item is claimed again in its turn.
  auto again = store_.PickNext(TestContext());
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->ID, (*a)->ID);
}

// With many finished items and a few waiting ones, the prepared claim reads the
// pending items' partial index, not the table.
TEST_F(BFFQueueClaimTest, ClaimPlanUsesThePendingIndex) {
  // 50 pending items among 50000 finished ones make the partial index clearly cheaper than reading
  // the table. ANALYZE comes last because the planner needs statistics on the filled table.
  testsupport::ExecSQL(
      "INSERT INTO bff_lookup_queue (street, street_number, city, priority_tier, status, completed_at) "
      "SELECT 'Gata ' || g, g::text, 'Stad', 1 + g % 5, CASE WHEN g % 10 = 0 THEN 'failed' ELSE 'completed' END, "
      "now() FROM generate_series(1, 50000) g;"
      "INSERT INTO bff_lookup_queue (street, city, priority_tier) "
      "SELECT 'Väntegatan ' || g, 'Umeå', 1 + g % 5 FROM generate_series(1, 50) g;"
      "ANALYZE bff_lookup_queue");
  // A prepared statement belongs to its session. With one connection at most, the lease below gets
  // the session in which the claim was prepared.
  auto db = pool::Pool::Open({.connection_string = ConnectionString(), .max_open = 1, .max_idle = 1});
  ASSERT_TRUE(db.has_value());
  BFFQueueStore store = NewBFFQueueStore(**db);
  // Running the claim once prepares it on the pool's one connection.
  auto item = store.PickNext(TestContext());
  ASSERT_TRUE(item.has_value() && item->has_value());
  auto lease = (*db)->Acquire(TestContext());
  ASSERT_TRUE(lease.has_value());
  pqxx::nontransaction q(lease->Connection());
  std::string plan;
  // EXPLAIN without ANALYZE plans the statement but does not run it, so no further item is
  // claimed. The name must be the one under which the store prepares its claim. Each result row is
  // one line of the plan.
  for (const auto& row : q.exec("EXPLAIN EXECUTE bff_queue_pick_next")) {
    plan += row[0].as<std::string>() + "\n";
  }
  EXPECT_NE(plan.find("bff_lookup_queue_pending"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
}

}  // namespace
}  // namespace korvane::telia
