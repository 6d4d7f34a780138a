// The lookup queue's enqueue side and counts against the real table, its unique
// address key and the AF34 cache.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/state/bff_queue_store.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/storage/pool/parameters.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::telia {
namespace {

using namespace testing;
using std::chrono::hours;

EnqueueItem item(std::string street, std::string number, std::string entrance, std::string city, int tier = 1) {
  EnqueueItem out;
  out.Street = std::move(street);
  out.StreetNumber = std::move(number);
  out.Entrance = std::move(entrance);
  out.City = std::move(city);
  out.PriorityTier = tier;
  return out;
}

void expectCounts(const core::Result<EnqueueResult>& got, std::int64_t enqueued, std::int64_t cached,
                  std::int64_t dup) {
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Enqueued, enqueued);
  EXPECT_EQ(got->SkippedCached, cached);
  EXPECT_EQ(got->SkippedDup, dup);
}

std::string rows() {
  return QueryValue(
      "SELECT string_agg(concat_ws('/', street, street_number, entrance, city, kommun, fastighet_ref, "
      "priority_tier, status), ';' ORDER BY id) FROM bff_lookup_queue");
}

template <typename T>
std::string json(const T& v) {
  core::JSONWriter w;
  WriteJSON(w, v);
  return w.Take();
}

class BFFQueueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TruncateTables({"bff_lookup_queue", "telia_af34_cache"}); }
  BFFQueueStore store_ = NewBFFQueueStore(TestPool());
};

TEST_F(BFFQueueStoreTest, TiersOutsideOneToFiveAreStoredAsFive) {
  std::vector<EnqueueItem> items;
  const int tiers[] = {0, -1, 6, 1, 2, 3, 4, 5};
  for (int i = 0; i < 8; ++i) {
    items.push_back(item("Gatan", std::to_string(i), "", "Ort", tiers[i]));
  }
  expectCounts(store_.EnqueueBatch(TestContext(), items, hours(0)), 8, 0, 0);
  EXPECT_EQ(QueryValue("SELECT string_agg(priority_tier::text, ',' ORDER BY id) FROM bff_lookup_queue"),
            "5,5,5,1,2,3,4,5");
}

TEST_F(BFFQueueStoreTest, DuplicatesByTheAddressKey) {
  testsupport::ExecSQL(
      "INSERT INTO bff_lookup_queue (street, street_number, entrance, city, status) VALUES "
      "('Done', '1', '', 'Ort', 'completed'), ('Failed', '1', '', 'Ort', 'failed')");
  EnqueueItem first = item("  Åvägen ", " 3 ", "", " Umeå\t", 2);
  first.Kommun = " Umeå kommun ";
  first.FastighetRef = "UMEÅ ÅN 1:2";
  const std::vector<EnqueueItem> items = {
      first,
      item("ÅVÄGEN", "3", "", "UMEÅ", 1),  // differs in case only: duplicate
      item("Åvägen", "3", "a", "Umeå"),    // entrance keeps its case: new
      item("Åvägen", "3", "A", "Umeå"),    // new
      item("done", "1", "", "ort"),        // completed earlier: duplicate
      item("Failed", "1", "", "Ort"),      // failed earlier: duplicate
  };
  expectCounts(store_.EnqueueBatch(TestContext(), items, hours(0)), 3, 0, 3);
  // Trimmed, case as given, the first of a key kept with its own tier and texts;
  // inserted in the order of the key.
  EXPECT_EQ(rows(),
            "Done/1//Ort///5/completed;Failed/1//Ort///5/failed;"
            "Åvägen/3//Umeå/Umeå kommun/UMEÅ ÅN 1:2/2/pending;"
            "Åvägen/3/A/Umeå///1/pending;Åvägen/3/a/Umeå///1/pending");

  // A later batch finds them all queued.
  expectCounts(store_.EnqueueBatch(TestContext(), items, hours(0)), 0, 0, 6);
}

TEST_F(BFFQueueStoreTest, CachedAddressesAreSkippedWithinTheMaximumAge) {
  testsupport::ExecSQL(
      "INSERT INTO telia_af34_cache (street, street_number, entrance, city, point_id, source, updated_at) VALUES "
      "('ÅVÄGEN', '3', '', 'UMEÅ', 'P1', 'test', now() - interval '23 hours'), "
      "('Åvägen', '5', '', 'Umeå', 'P2', 'test', now() - interval '25 hours'), "
      "('Åvägen', '7', 'A', 'Umeå', 'P3', 'test', now())");
  const std::vector<EnqueueItem> items = {
      item(" åvägen", "3", "", "umeå "),  // cached 23 hours ago: skipped
      item("Åvägen", "5", "", "Umeå"),    // 25 hours ago: queued
      item("Åvägen", "7", "a", "Umeå"),   // the cached row has entrance A: queued
      item("Åvägen", "3", "", "Umeå"),    // cached, even as a second of its key
  };
  expectCounts(store_.EnqueueBatch(TestContext(), items, hours(24)), 2, 2, 0);
  EXPECT_EQ(rows(), "Åvägen/5//Umeå///1/pending;Åvägen/7/a/Umeå///1/pending");

  // Without a maximum age the cache is not consulted.
  testsupport::TruncateTables({"bff_lookup_queue"});
  expectCounts(store_.EnqueueBatch(TestContext(), items, hours(0)), 3, 0, 1);
  // An age beyond the clock's range admits every row.
  testsupport::TruncateTables({"bff_lookup_queue"});
  expectCounts(store_.EnqueueBatch(TestContext(), items, std::chrono::nanoseconds::max()), 1, 3, 0);
}

TEST_F(BFFQueueStoreTest, AFailureMidBatchLeavesNothingOfTheBatch) {
  expectCounts(store_.EnqueueBatch(TestContext(), {item("Before", "1", "", "Ort")}, hours(0)), 1, 0, 0);
  // The third item's insert fails after the first two went in.
  testsupport::ExecSQL(R"(
    CREATE FUNCTION test_refuse_boom() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
      IF NEW.street = 'Boom' THEN RAISE EXCEPTION 'refused %', NEW.street; END IF;
      RETURN NEW;
    END $$;
    CREATE TRIGGER test_refuse_boom BEFORE INSERT ON bff_lookup_queue
      FOR EACH ROW EXECUTE FUNCTION test_refuse_boom();)");
  const std::vector<EnqueueItem> items = {item("A", "1", "", "Ort"), item("B", "1", "", "Ort"),
                                          item("Boom", "1", "", "Ort"), item("C", "1", "", "Ort"),
                                          item("D", "1", "", "Ort")};
  auto got = store_.EnqueueBatch(TestContext(), items, hours(0));
  testsupport::ExecSQL("DROP TRIGGER test_refuse_boom ON bff_lookup_queue; DROP FUNCTION test_refuse_boom();");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Message().starts_with("insert queue item: ")) << got.error().Message();
  EXPECT_NE(got.error().Message().find("refused Boom"), std::string::npos) << got.error().Message();
  EXPECT_EQ(rows(), "Before/1//Ort///1/pending");

  // Text that libpq would cut short at a NUL byte fails the batch instead.
  auto nul = store_.EnqueueBatch(TestContext(),
                                 {item("A", "1", "", "Ort"), item(std::string("X\0Y", 3), "1", "", "Ort")}, hours(0));
  ASSERT_FALSE(nul.has_value());
  EXPECT_TRUE(nul.error().Is(pool::kNULByte));
  EXPECT_EQ(nul.error().Message(), "insert queue item: item 2 holds a NUL byte");
  EXPECT_EQ(rows(), "Before/1//Ort///1/pending");
}

TEST_F(BFFQueueStoreTest, ABatchWaitsForAnotherHoldingTheSameAddress) {
  struct Case {
    bool commit_other;
    std::int64_t enqueued;
    std::int64_t dup;
  } cases[] = {{true, 0, 1}, {false, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commit_other ? "other commits" : "other rolls back");
    testsupport::TruncateTables({"bff_lookup_queue"});
    pqxx::connection other_conn(ConnectionString());
    std::optional<pqxx::work> other(std::in_place, other_conn);
    other->exec("INSERT INTO bff_lookup_queue (street, street_number, city) VALUES ('Delad', '1', 'Ort')");

    std::optional<core::Result<EnqueueResult>> got;
    std::atomic<bool> done{false};
    std::thread batch([&] {
      got = store_.EnqueueBatch(TestContext(), {item("DELAD", "1", "", "ORT")}, hours(0));
      done = true;
    });
    // The batch is held by the unique index until the other transaction ends.
    ASSERT_TRUE(Eventually([] {
      return QueryValue(
                 "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                 "AND wait_event_type = 'Lock'") == "1";
    }));
    EXPECT_FALSE(done);
    if (c.commit_other) {
      other->commit();
    } else {
      other->abort();
    }
    batch.join();
    ASSERT_TRUE(got.has_value());
    expectCounts(*got, c.enqueued, 0, c.dup);
    EXPECT_EQ(QueryValue("SELECT count(*) FROM bff_lookup_queue"), "1");
  }
}

// Batches that share addresses, each listing them in an order of its own, all go
// through: each address is queued once and counted a duplicate by every other batch.
TEST_F(BFFQueueStoreTest, ConcurrentOverlappingBatchesAllSucceed) {
  constexpr int kBatches = 8;
  constexpr int kAddresses = 300;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    testsupport::TruncateTables({"bff_lookup_queue"});
    std::vector<std::vector<EnqueueItem>> batches(kBatches);
    for (int b = 0; b < kBatches; ++b) {
      // Every batch holds every address; the orders differ by a stride of their own.
      const int stride = std::vector<int>{1, 7, 11, 13, 17, 19, 23, 29}[b];
      for (int i = 0; i < kAddresses; ++i) {
        const int a = (i * stride + b * 37 + round) % kAddresses;
        batches[b].push_back(item(b % 2 == 0 ? "Delad" : "DELAD", std::to_string(a), "", "Ort"));
      }
    }
    std::vector<std::optional<core::Result<EnqueueResult>>> got(kBatches);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int b = 0; b < kBatches; ++b) {
      threads.emplace_back([&, b] {
        ++ready;
        while (ready.load() < kBatches) {
          std::this_thread::yield();
        }
        got[b] = store_.EnqueueBatch(TestContext(), batches[b], hours(0));
      });
    }
    for (auto& t : threads) {
      t.join();
    }
    std::int64_t enqueued = 0;
    for (int b = 0; b < kBatches; ++b) {
      ASSERT_TRUE(got[b].has_value());
      ASSERT_TRUE(got[b]->has_value()) << "batch " << b << ": " << got[b]->error().Message();
      EXPECT_EQ((*got[b])->Enqueued + (*got[b])->SkippedDup, kAddresses);
      enqueued += (*got[b])->Enqueued;
    }
    EXPECT_EQ(enqueued, kAddresses);
    EXPECT_EQ(QueryValue("SELECT count(*) FROM bff_lookup_queue"), std::to_string(kAddresses));
  }
}

// A transaction of another kind can still deadlock with a batch; the batch the
// server picks as the victim runs once more and then counts what the other queued.
TEST_F(BFFQueueStoreTest, ABatchEndedAsADeadlockVictimRunsOnceMore) {
  pqxx::connection other_conn(ConnectionString());
  pqxx::work other(other_conn);
  // The batch's session, waiting first and checking after a second, is the one
  // that finds the deadlock.
  other.exec("SET LOCAL deadlock_timeout = '10min'");
  other.exec("INSERT INTO bff_lookup_queue (street, street_number, city) VALUES ('B', '1', 'Ort')");

  std::optional<core::Result<EnqueueResult>> got;
  std::thread batch([&] {
    got = store_.EnqueueBatch(TestContext(), {item("B", "1", "", "Ort"), item("A", "1", "", "Ort")}, hours(0));
  });
  const auto lock_waits = [] {
    return QueryValue(
        "SELECT string_agg(left(query, 60), ' | ') FROM pg_stat_activity "
        "WHERE datname = current_database() AND wait_event_type = 'Lock'");
  };
  const auto one_waits = [&] {
    return QueryValue(
               "SELECT count(*) FROM pg_stat_activity WHERE datname = "
               "current_database() AND wait_event_type = 'Lock'") == "1";
  };
  // The batch holds A and waits for B. Not asserted: the thread must be joined.
  EXPECT_TRUE(Eventually(one_waits)) << lock_waits();
  // Waits for the batch's transaction until the server ends it. Unlike a second
  // key, the table lock cannot be taken by the second attempt first.
  other.exec("LOCK TABLE bff_lookup_queue IN SHARE MODE");
  // The second attempt waits for the table.
  EXPECT_TRUE(Eventually(one_waits)) << lock_waits();
  other.commit();
  batch.join();
  ASSERT_TRUE(got.has_value());
  expectCounts(*got, 1, 0, 1);
  EXPECT_EQ(QueryValue("SELECT count(*) FROM bff_lookup_queue"), "2");
}

TEST_F(BFFQueueStoreTest, AnEmptyBatchCountsNothing) {
  expectCounts(store_.EnqueueBatch(TestContext(), {}, hours(24)), 0, 0, 0);
}

TEST_F(BFFQueueStoreTest, ACancelledContextEndsTheBatch) {
  auto got = store_.EnqueueBatch(Ended(), {item("A", "1", "", "Ort")}, hours(0));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(core::kCanceled));
  EXPECT_TRUE(got.error().Message().starts_with("begin tx: "));
}

TEST_F(BFFQueueStoreTest, StatusCountsByStatusAndTier) {
  auto empty = store_.GetStatus(TestContext());
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_EQ(json(*empty), R"({"pending":0,"in_progress":0,"completed":0,"failed":0,"by_tier":{}})");

  testsupport::ExecSQL(
      "INSERT INTO bff_lookup_queue (street, city, priority_tier, status, started_at) "
      "SELECT 'Gatan ' || i, 'Ort', 2, 'in_progress', now() FROM generate_series(1, 3) i");
  auto in_progress = store_.GetStatus(TestContext());
  ASSERT_TRUE(in_progress.has_value());
  EXPECT_EQ(json(*in_progress), R"({"pending":0,"in_progress":3,"completed":0,"failed":0,)"
                                R"("by_tier":{"2":{"pending":0,"completed":0,"failed":0}}})");

  testsupport::ExecSQL(
      "INSERT INTO bff_lookup_queue (street, city, priority_tier, status) VALUES "
      "('P1', 'Ort', 1, 'pending'), ('P2', 'Ort', 1, 'pending'), ('C', 'Ort', 2, 'completed'), "
      "('F', 'Ort', 10, 'failed'), ('Odd', 'Ort', 3, 'paused')");
  auto mixed = store_.GetStatus(TestContext());
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(json(*mixed), R"({"pending":2,"in_progress":3,"completed":1,"failed":1,"by_tier":{)"
                          R"("1":{"pending":2,"completed":0,"failed":0},)"
                          R"("2":{"pending":0,"completed":1,"failed":0},)"
                          R"("3":{"pending":0,"completed":0,"failed":0},)"
                          R"("10":{"pending":0,"completed":0,"failed":1}}})");

  EXPECT_EQ(json(EnqueueResult{.Enqueued = 3, .SkippedCached = 1, .SkippedDup = 2}),
            R"({"enqueued":3,"skipped_cached":1,"skipped_dup":2})");
}

TEST_F(BFFQueueStoreTest, ItemStatusMatchesTheAddressKey) {
  testsupport::ExecSQL(
      "INSERT INTO bff_lookup_queue (street, street_number, entrance, city, status) VALUES "
      "('Åvägen', '3', 'B', 'Umeå', 'in_progress'), ('Done', '1', '', 'Ort', 'completed'), "
      "('Failed', '1', '', 'Ort', 'failed')");
  expectCounts(store_.EnqueueBatch(TestContext(), {item("Ny", "2", "", "Ort")}, hours(0)), 1, 0, 0);

  struct Case {
    std::string street, number, entrance, city;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Ny", "2", "", "Ort", "pending"},
      {" ÅVÄGEN ", "3", " B", "UMEÅ", "in_progress"},  // trimmed; street and city without case
      {"Åvägen", "3", "b", "Umeå", std::nullopt},      // the entrance keeps its case
      {"Åvägen", "3", "", "Umeå", std::nullopt},
      {"done", "1", "", "ort", "completed"},
      {"Failed", "1", "", "Ort", "failed"},
      {"Never", "1", "", "Ort", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.street + "/" + c.number + "/" + c.entrance + "/" + c.city);
    auto got = store_.ItemStatus(TestContext(), c.street, c.number, c.entrance, c.city);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }

  auto ended = store_.ItemStatus(Ended(), "Ny", "2", "", "Ort");
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(ended.error().Message().starts_with("query item status: "));
}

}  // namespace
}  // namespace korvane::telia
