// Finding an address's AF34 cache row for TWF pricing, with fakes for the cache,
// the synchronous search, the lookup queue and the waiter: the cached row, the
// search with its deadline and negative row, the queue with its detached context,
// and the wait that neither misses a row nor waits for a finished item.

#include "internal/server/handlers/availability/twf_af34_row.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "internal/backend/telia/state/af34_refresh.hpp"
#include "tests/handlers/availability/twf_fakes.hpp"
#include "tests/support/log_capture.hpp"

namespace korvane::handlers {
namespace {

using namespace testing;

// Written in mixed case, while pricedRow holds the same address in upper case; the cache lookup
// has to match the two.
const AF34Address kAddress{.street = "Storgatan", .number = "12", .entrance = "B", .city = "Kista"};

// A cached row for kAddress. Tests that want the address lookup to miss it and the lookup by point
// id to find it change its Entrance.
telia::AF34CacheRow pricedRow(std::string point_id) {
  telia::AF34CacheRow row;
  row.Street = "STORGATAN";
  row.StreetNumber = "12";
  row.Entrance = "B";
  row.City = "KISTA";
  row.PointID = std::move(point_id);
  row.TWFConnectionPoint = "NTP-7";
  row.TWFONode = "KST1";
  row.Source = "bff";
  return row;
}

class AF34RowTest : public ::testing::Test {
 protected:
  std::optional<telia::AF34CacheRow> find() { return findAF34Row(ctx_, kAddress, sources()); }

  // Built anew for each find() from the current flags, so a test can change its setup between two
  // calls. A cleared flag passes nullptr, which means that the part is absent; the store is always
  // there.
  AF34RowSources sources() {
    return AF34RowSources{.store = store_,
                          .searcher = with_searcher_ ? &searcher_ : nullptr,
                          .queue = with_queue_ ? &queue_ : nullptr,
                          .waiter = with_waiter_ ? &waiter_ : nullptr,
                          .request_id = request_id_,
                          .wait_until = wait_until_};
  }

  // The queued item keeps the address as the request spelled it, with tier 1 and a maximum cache
  // age of zero. It demands exactly one batch, so tests that loop over cases must empty the
  // batches first.
  void expectQueuedOnce() {
    ASSERT_EQ(queue_.batches.size(), 1u);
    const auto& batch = queue_.batches[0];
    ASSERT_EQ(batch.items.size(), 1u);
    const auto& item = batch.items[0];
    EXPECT_EQ(item.Street, "Storgatan");
    EXPECT_EQ(item.StreetNumber, "12");
    EXPECT_EQ(item.Entrance, "B");
    EXPECT_EQ(item.City, "Kista");
    EXPECT_EQ(item.PriorityTier, 1);
    EXPECT_EQ(batch.max_cache_age, std::chrono::nanoseconds::zero());
  }

  // Can be cancelled, so that a test can play a client that goes away.
  core::Context ctx_ = core::Context::Background().WithCancel();
  MemoryAF34Store store_;
  FakeSyncSearcher searcher_;
  FakeQueue queue_;
  FakeWaiter waiter_;
  bool with_searcher_ = true;
  bool with_queue_ = true;
  bool with_waiter_ = true;
  std::string request_id_;
  // Left unset, the request has no budget and the search and the wait run under their own limits.
  std::optional<core::Context::TimePoint> wait_until_;
};

TEST_F(AF34RowTest, ACachedRowIsUsedWithoutSearchQueueOrWait) {
  store_.rows.push_back(pricedRow("P-1"));
  auto got = find();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->PointID, "P-1");
  EXPECT_TRUE(searcher_.calls.empty());
  EXPECT_TRUE(queue_.batches.empty());
  EXPECT_TRUE(waiter_.registrations.empty());
}

// A cache that cannot be read is not treated as a miss: the search, the queue and the waiter all
// stay untouched.
TEST_F(AF34RowTest, AFailedCacheReadIsLoggedAndTriesNothingElse) {
  testsupport::LogCapture logs;
  store_.address_error = "cache down";
  EXPECT_FALSE(find().has_value());
  EXPECT_EQ(logs.With("AF34 cache lookup failed").size(), 1u);
  EXPECT_TRUE(searcher_.calls.empty());
  EXPECT_TRUE(queue_.batches.empty());
  EXPECT_TRUE(waiter_.registrations.empty());
}

TEST_F(AF34RowTest, TheSearchGivesTheRowItStored) {
  searcher_.result = std::optional<telia::AF34CacheRow>(pricedRow("P-5"));
  auto got = find();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->PointID, "P-5");
  EXPECT_EQ(searcher_.calls, (std::vector<FakeSyncSearcher::Call>{{"Kista", "Storgatan", "12", "B"}}));
  // The fake notes how much time its context had left when it was called. The request's context
  // has no deadline here, so the 4 seconds come from the search step.
  ASSERT_TRUE(searcher_.remaining[0].has_value());
  EXPECT_LE(*searcher_.remaining[0], std::chrono::seconds(4));
  EXPECT_TRUE(queue_.batches.empty());
  EXPECT_TRUE(waiter_.registrations.empty());
}

TEST_F(AF34RowTest, AnUnknownAddressWritesANegativeRowThatTheNextRequestReads) {
  testsupport::LogCapture logs;
  searcher_.result = core::Fail(core::Error(telia::ErrAF34AddressNotFound));
  EXPECT_FALSE(find().has_value());

  ASSERT_EQ(store_.upserts.size(), 1u);
  const auto& negative = store_.upserts[0];
  // The point id is built from the address parts in upper case, while the address columns below
  // keep the request's spelling.
  EXPECT_EQ(negative.PointID, "NF-STORGATAN-12-B-KISTA");
  EXPECT_EQ(negative.Source, "af34-not-found");
  EXPECT_EQ(negative.Street, "Storgatan");
  EXPECT_EQ(negative.StreetNumber, "12");
  EXPECT_EQ(negative.Entrance, "B");
  EXPECT_EQ(negative.City, "Kista");
  // Without a node the row carries nothing to price, so pricing turns it away.
  EXPECT_TRUE(negative.TWFONode.empty());
  EXPECT_TRUE(negative.PostalCode.empty());
  const auto info =
      logs.With("AF34 sync refresh: address not found — wrote negative-cache row, falling through to zone_estimate");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find(R"("street":"Storgatan")"), std::string::npos);
  EXPECT_NE(info[0].find(R"("number":"12")"), std::string::npos);
  EXPECT_NE(info[0].find(R"("city":"Kista")"), std::string::npos);
  // Not found is a final answer, so there is nothing for a worker to retry.
  EXPECT_TRUE(queue_.batches.empty());

  // The second request reads the negative row: no search, no queue.
  auto again = find();
  // The first request returned no row and this one returns the negative row, so callers must be
  // ready for a row without NTP data.
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->PointID, "NF-STORGATAN-12-B-KISTA");
  EXPECT_EQ(searcher_.calls.size(), 1u);
  EXPECT_TRUE(queue_.batches.empty());
}

// The failed write costs only the cache entry: the request ends without a row, just as it does
// when the write succeeds.
TEST_F(AF34RowTest, AFailedNegativeWriteIsLogged) {
  testsupport::LogCapture logs;
  searcher_.result = core::Fail(core::Error(telia::ErrAF34AddressNotFound));
  store_.upsert_error = "write down";
  EXPECT_FALSE(find().has_value());
  EXPECT_EQ(logs.With("AF34 sync refresh: negative-cache write failed").size(), 1u);
}

TEST_F(AF34RowTest, AFailedSearchQueuesOnAContextTheRequestCannotEnd) {
  testsupport::LogCapture logs;
  searcher_.result = core::Fail(core::Error("telia down"));
  // The client goes away while the search runs.
  searcher_.before_answer = [this] { ctx_.Cancel(); };
  EXPECT_FALSE(find().has_value());

  expectQueuedOnce();
  // The request was already cancelled when the item was queued, so a context derived from it would
  // be done by now and the enqueue could be lost.
  EXPECT_FALSE(queue_.batches[0].ctx.Done());
  ctx_.Cancel();
  EXPECT_FALSE(queue_.batches[0].ctx.Done());
  const auto err = logs.With("AF34 sync refresh failed — enqueueing for worker retry");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_NE(err[0].find("telia down"), std::string::npos);
  EXPECT_NE(err[0].find(R"("street":"Storgatan")"), std::string::npos);
  // A failed search says nothing about whether the address exists, so no negative row is written.
  EXPECT_TRUE(store_.upserts.empty());
  // After a search the request does not wait for the worker as well; the retry can only help a
  // later request.
  EXPECT_TRUE(waiter_.registrations.empty());
}

TEST_F(AF34RowTest, ASearchPastItsDeadlineIsEndedAtFourSecondsAndQueued) {
  testsupport::LogCapture logs;
  // The fake blocks until its context ends, so this test really takes about four seconds.
  searcher_.block = true;
  EXPECT_FALSE(find().has_value());
  EXPECT_TRUE(searcher_.ended_by_context);
  // The deadline sits on a context made for the search; the request's own context goes on.
  EXPECT_FALSE(ctx_.Done());
  expectQueuedOnce();
  EXPECT_EQ(logs.With("AF34 sync refresh failed — enqueueing for worker retry").size(), 1u);
}

// The request's budget: a search that still fits runs under its own 4 s; one that
// no longer fits is not started and the address is queued for the worker, as a
// failed search is; the wait for a queued lookup ends with the budget.
TEST_F(AF34RowTest, TheRequestsBudgetDecidesBetweenSearchAndQueue) {
  using namespace std::chrono_literals;
  // A search is started only when its full 4 seconds fit: 10 s left is enough, 3.9 s is not,
  // although a quick answer might still have come in time. The last case has no searcher, so its 2
  // s of budget replace the longer limit of the wait.
  struct Case {
    const char* name;
    bool searcher;
    std::chrono::milliseconds budget_left;
    bool want_search;
    std::chrono::milliseconds want_wait_at_most;  // for the queue path
  } cases[] = {
      {"room for a whole search", true, 10s, true, 0ms},
      {"less than a search left", true, 3900ms, false, 0ms},
      {"spent", true, 0ms, false, 0ms},
      {"wait cut to the budget", false, 2s, false, 2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture logs;
    // The fakes are shared by the cases and append to their records, so index 0 below would
    // otherwise belong to an earlier case.
    searcher_.calls.clear();
    searcher_.remaining.clear();
    queue_.batches.clear();
    waiter_.remaining.clear();
    with_searcher_ = c.searcher;
    searcher_.result = core::Fail(core::Error("telia down"));
    // Set just before the call, because the budget is a point in time and runs on while the case
    // is prepared.
    wait_until_ = core::Context::Clock::now() + c.budget_left;
    EXPECT_FALSE(find().has_value());
    EXPECT_EQ(searcher_.calls.size(), c.want_search ? 1u : 0u);
    expectQueuedOnce();
    if (!c.searcher) {
      ASSERT_EQ(waiter_.remaining.size(), 1u);
      ASSERT_TRUE(waiter_.remaining[0].has_value());
      EXPECT_LE(*waiter_.remaining[0], c.want_wait_at_most);
      // The checks below are for the retry path. Without a searcher the item is queued under the
      // request's own context, which a cancel does end.
      continue;
    }
    // Queued for the worker on a context the request cannot end.
    ctx_.Cancel();
    EXPECT_FALSE(queue_.batches[0].ctx.Done());
    // The cancelled context would end the next case's work at once, so each case starts with a
    // fresh one.
    ctx_ = core::Context::Background().WithCancel();
    // A search that ran and failed is logged under another message, so the line about skipping
    // appears only when no search was started.
    EXPECT_EQ(logs.With("AF34 sync refresh skipped: request time spent — enqueueing for worker retry").size(),
              c.want_search ? 0u : 1u);
    if (c.want_search) {
      ASSERT_TRUE(searcher_.remaining[0].has_value());
      EXPECT_LE(*searcher_.remaining[0], 4s);
    }
  }
}

TEST_F(AF34RowTest, AFailedRetryEnqueueIsLogged) {
  testsupport::LogCapture logs;
  searcher_.result = core::Fail(core::Error("telia down"));
  queue_.result = core::Fail(core::Error("queue down"));
  // The lost retry is logged and the caller simply gets no row.
  EXPECT_FALSE(find().has_value());
  EXPECT_EQ(logs.With("refresh queue enqueue failed").size(), 1u);
}

// The retry outlives the request's cancellation, but its log lines still name the
// request.
TEST_F(AF34RowTest, TheRetryKeepsTheRequestIDOnItsLogLines) {
  testsupport::LogCapture logs;
  request_id_ = "req-7f3a";
  searcher_.result = core::Fail(core::Error("telia down"));
  searcher_.before_answer = [this] { ctx_.Cancel(); };
  queue_.result = core::Fail(core::Error("queue down"));
  EXPECT_FALSE(find().has_value());
  EXPECT_FALSE(queue_.batches.at(0).ctx.Done());
  // One line is written before the enqueue and one after it has failed; both have to carry the id
  // although the request is cancelled by then.
  for (const char* message :
       {"AF34 sync refresh failed — enqueueing for worker retry", "refresh queue enqueue failed"}) {
    SCOPED_TRACE(message);
    const auto lines = logs.With(message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"("request_id":"req-7f3a")"), std::string::npos) << lines[0];
  }
}

TEST_F(AF34RowTest, WithoutSearcherAndWaiterTheAddressIsQueuedAndTheAnswerComesAtOnce) {
  with_searcher_ = false;
  with_waiter_ = false;
  EXPECT_FALSE(find().has_value());
  expectQueuedOnce();
  // Queued under the request's own context.
  ctx_.Cancel();
  // This path needs no detached context: the cancel comes after the enqueue and reaches the batch,
  // unlike on the retry path.
  EXPECT_TRUE(queue_.batches[0].ctx.Done());
  // The cache is read a second time only to close the gap before a wait, so without a waiter one
  // read is enough.
  EXPECT_EQ(store_.address_lookups, 1);
}

TEST_F(AF34RowTest, AFailedEnqueueIsLogged) {
  testsupport::LogCapture logs;
  with_searcher_ = false;
  with_waiter_ = false;
  queue_.result = core::Fail(core::Error("queue down"));
  EXPECT_FALSE(find().has_value());
  // The message differs from that of a failed retry, so the log tells the two paths apart.
  EXPECT_EQ(logs.With("BFF queue enqueue failed").size(), 1u);
}

TEST_F(AF34RowTest, TheWaitedPointIDIsReadBack) {
  with_searcher_ = false;
  store_.rows.push_back(pricedRow("P-9"));
  store_.rows.back().Entrance = "A";  // another entrance: not the address's row
  waiter_.value = "P-9";
  auto got = find();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->PointID, "P-9");
  expectQueuedOnce();
  EXPECT_EQ(waiter_.registrations, (std::vector<FakeWaiter::Registration>{{"Storgatan", "12", "B", "Kista"}}));
  EXPECT_EQ(waiter_.waits, 1);
  ASSERT_TRUE(waiter_.remaining[0].has_value());
  // The wait has a limit of 6 seconds. More than 4 left shows that it does not borrow the limit of
  // the search.
  EXPECT_LE(*waiter_.remaining[0], std::chrono::seconds(6));
  EXPECT_GT(*waiter_.remaining[0], std::chrono::seconds(4));
  // The waiter delivers just an id; the row itself is then read by that id, which also works for a
  // row that the address lookup does not match.
  EXPECT_EQ(store_.point_lookups, std::vector<std::string>{"P-9"});
  EXPECT_EQ(queue_.status_reads, 0);  // just inserted: nothing to ask
}

TEST_F(AF34RowTest, AWaitThatEndsEmptyGivesNoRow) {
  with_searcher_ = false;
  struct Case {
    std::string name;
    std::optional<std::string> value;
  };
  const Case cases[] = {{"timed out", std::nullopt}, {"empty point id", ""}, {"unknown point id", "P-404"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waiter_.value = c.value;
    EXPECT_FALSE(find().has_value());
  }
  // A timeout and an empty id end without a read; the unknown id is looked up once and gives no
  // row.
  EXPECT_EQ(store_.point_lookups, std::vector<std::string>{"P-404"});
}

TEST_F(AF34RowTest, ARowWrittenBeforeTheWaitRegistersIsUsedAtOnce) {
  with_searcher_ = false;
  // The worker is quick: the row lands right after the enqueue, before the wait
  // is registered, so its announcement reaches nobody.
  queue_.on_enqueue = [this] { store_.rows.push_back(pricedRow("P-3")); };
  auto got = find();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->PointID, "P-3");
  EXPECT_EQ(waiter_.registrations.size(), 1u);
  // The second cache read, made after registering, finds the row, so the request does not sit out
  // a wait for an announcement that has already passed.
  EXPECT_EQ(waiter_.waits, 0);
  EXPECT_EQ(store_.address_lookups, 2);
}

// Registering first closes the gap: a row written before the second read is found by it, and one
// announced later reaches the registered wait. In the reverse order a row landing between the two
// steps would be missed by both.
TEST_F(AF34RowTest, TheWaitIsRegisteredBeforeTheCacheIsReadAgain) {
  with_searcher_ = false;
  waiter_.value = "P-3";
  std::size_t registered_at_second_read = 0;
  store_.on_address_lookup = [&](int n) {
    if (n == 2) {
      registered_at_second_read = waiter_.registrations.size();
      // Written and announced after the registration: the wait returns its id.
      store_.rows.push_back(pricedRow("P-3"));
      // Another entrance keeps the second read from matching, so the row can only arrive through
      // the wait.
      store_.rows.back().Entrance = "X";
    }
  };
  auto got = find();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->PointID, "P-3");
  EXPECT_EQ(registered_at_second_read, 1u);
}

// When the enqueue reports a duplicate, the item's status decides. Pending and in progress can
// still bring a row, completed and failed cannot, and neither can an item that is gone. A status
// that cannot be read counts as still open, so the request waits rather than give up too early.
TEST_F(AF34RowTest, AnItemQueuedEarlierIsWaitedForOnlyWhileAWorkerMayAnswer) {
  with_searcher_ = false;
  waiter_.value = std::nullopt;  // nothing arrives within the wait
  struct Case {
    std::string name;
    core::Result<std::optional<std::string>> status;
    bool waits;
  };
  const Case cases[] = {
      {"pending", std::optional<std::string>("pending"), true},
      {"in progress", std::optional<std::string>("in_progress"), true},
      {"completed without a row", std::optional<std::string>("completed"), false},
      {"failed", std::optional<std::string>("failed"), false},
      {"no item", std::optional<std::string>(), false},
      {"status unreadable", core::Fail(core::Error("down")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue_.result = telia::EnqueueResult{.SkippedDup = 1};
    queue_.status = c.status;
    waiter_.waits = 0;
    waiter_.registrations.clear();
    EXPECT_FALSE(find().has_value());
    // The registration is made in every case, because it has to come before the second cache read
    // and the status matters only after that.
    EXPECT_EQ(waiter_.registrations.size(), 1u);
    EXPECT_EQ(waiter_.waits, c.waits ? 1 : 0);
  }
}

// The worker finished between the first cache read and the status check. The second read still
// picks up its row, so completed does not by itself mean that there is no row.
TEST_F(AF34RowTest, AFinishedItemStillFindsARowWrittenMeanwhile) {
  with_searcher_ = false;
  queue_.result = telia::EnqueueResult{.SkippedDup = 1};
  queue_.status = std::optional<std::string>("completed");
  queue_.on_enqueue = [this] { store_.rows.push_back(pricedRow("P-4")); };
  auto got = find();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->PointID, "P-4");
  EXPECT_EQ(waiter_.waits, 0);
}

TEST_F(AF34RowTest, AFailedEnqueueWaitsOnlyForAnItemThatExists) {
  with_searcher_ = false;
  queue_.result = core::Fail(core::Error("queue down"));
  // The enqueue failed, but an item from earlier is still open and its worker can bring the row,
  // so waiting makes sense.
  queue_.status = std::optional<std::string>("pending");
  EXPECT_FALSE(find().has_value());
  EXPECT_EQ(waiter_.waits, 1);

  queue_.status = std::optional<std::string>();
  EXPECT_FALSE(find().has_value());
  // The count carries over from the first call, so 1 means that this call did not wait.
  EXPECT_EQ(waiter_.waits, 1);
}

// Nothing is queued by this request, yet a lookup started elsewhere may announce the row.
TEST_F(AF34RowTest, WithoutAQueueTheWaiterIsStillUsed) {
  with_searcher_ = false;
  with_queue_ = false;
  waiter_.value = "P-9";
  store_.rows.push_back(pricedRow("P-9"));
  // The other entrance makes both address reads miss, so the row has to come from the waited id.
  store_.rows.back().Entrance = "C";
  auto got = find();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->PointID, "P-9");
}

}  // namespace
}  // namespace korvane::handlers
