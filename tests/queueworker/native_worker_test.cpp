// The native worker against the real queue and cache tables (their triggers
// included) with a fake AF34 searcher: drain and daemon runs, each item's outcome,
// the back-off, stop signals at every stage, and two workers on one queue.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/queueworker/worker.hpp"
#include "tests/queueworker/worker_support.hpp"
#include "tests/support/loopback_port.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/fake_telia.hpp"

namespace korvane::queueworker {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// Builds a positive AF34 reply with a single fiber address. The city is fixed to Umeå whatever was
// asked for, so items queued under "Ort" get an answer from another city and are still expected to
// complete.
telia::TeliaAF34Result place(const std::string& street, const std::string& number, const std::string& point_id) {
  telia::TeliaAF34Result r;
  r.Status = "yes";
  r.ErrorCode = "000";
  telia::FiberAddress f;
  f.City = "Umeå";
  f.Street = street;
  f.Number = number;
  f.PointID = point_id;
  r.FiberAddresses.push_back(f);
  return r;
}

// The negative reply: status "no", code "052" and no addresses. The worker is expected to record
// it as address_not_found, apart from the failures that carry an error text.
telia::TeliaAF34Result notFound() {
  telia::TeliaAF34Result r;
  r.Status = "no";
  r.ErrorCode = "052";
  return r;
}

// Answers by street: a street listed in `answers` gets that answer; any other
// gets "P-<street>-<number>" as its point id. `during` runs inside each search
// with the worker's context (to send a stop or wait for it). Safe for several
// workers at once.
class FakeSearcher final : public telia::AF34Searcher {
 public:
  // Read without mu_ inside each search, so fill it before a worker starts and leave it alone
  // while one runs.
  std::map<std::string, core::Result<telia::TeliaAF34Result>> answers;
  // Called without mu_ held and possibly from several workers' threads; like `answers`, set it
  // before the run.
  std::function<void(core::Context&)> during;

  core::Result<telia::TeliaAF34Result> SearchByAddressAF34(core::Context& ctx, std::string_view,
                                                           std::string_view street, std::string_view number,
                                                           std::string_view) override {
    {
      // The lock covers only the counter and ends before `during` runs. That hook may block for as
      // long as 30 seconds, and holding mu_ meanwhile would block Calls() and the other worker's
      // searches.
      std::lock_guard lock(mu_);
      ++calls_[std::string(street) + "/" + std::string(number)];
    }
    if (during) {
      during(ctx);
      // A stop that arrived during the hook must come back as the context's error. Without this
      // check the search would return a normal answer and the interrupted item would look
      // finished.
      if (auto err = ctx.Err()) {
        return core::Fail(*err);
      }
    }
    if (auto it = answers.find(std::string(street)); it != answers.end()) {
      return it->second;
    }
    // Street and number give a predictable point id, so "Storgatan" and "12" become
    // P-Storgatan-12, which the tests look for in the cache and in the output.
    return place(std::string(street), std::string(number), "P-" + std::string(street) + "-" + std::string(number));
  }
  core::Result<telia::TeliaAF34Result> SearchByPointIDAF34(core::Context&, std::string_view) override {
    return core::Fail(core::Error("not asked in these tests"));
  }

  // Returns a copy taken under the lock, so the caller can walk it without holding the mutex.
  std::map<std::string, int> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;  // guards calls_
  std::map<std::string, int> calls_;
};

class NativeWorkerTest : public ::testing::Test {
 protected:
  // Several tests count or aggregate over a whole table, so rows left by an earlier test would
  // change their results.
  void SetUp() override { testsupport::TruncateTables({"bff_lookup_queue", "telia_af34_cache"}); }

  // Runs the worker on the calling thread until the queue is empty or a stop arrives. The `false`
  // selects drain mode; daemon() passes true.
  core::Status drain(const WorkerOptions& options) {
    core::Context base = core::Context::Background();
    return RunNativeQueueWorker(base, TestPool(), ConnectionString(), searcher_, false, options);
  }

  // Runs the worker in the background. The options are copied into the closure and the context is
  // created inside it, so both last as long as the run. The fixture is captured by pointer, so the
  // run has to end before the test does.
  Running daemon(const WorkerOptions& options) {
    return Running([this, options] {
      core::Context base = core::Context::Background();
      return RunNativeQueueWorker(base, TestPool(), ConnectionString(), searcher_, true, options);
    });
  }

  FakeSearcher searcher_;
  Lines lines_;
};

// The whole output is compared, so a drain that finds nothing may print this one line and no
// other.
TEST_F(NativeWorkerTest, DrainOnAnEmptyQueue) {
  auto done = drain(TestOptions(lines_));
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(lines_.Text(), "queue: empty — done (processed=0 ok=0 fail=0 not_found=0)\n");
}

TEST_F(NativeWorkerTest, DrainWorksEveryOutcome) {
  // A claim left behind 11 minutes ago is released at start and worked.
  testsupport::ExecSQL(
      "INSERT INTO bff_lookup_queue (street, street_number, city, priority_tier, status, started_at) "
      "VALUES ('Kvarglömd', '1', 'Umeå', 1, 'in_progress', now() - interval '11 minutes')");
  // A negative row the successful lookup must clear.
  testsupport::ExecSQL(
      "INSERT INTO telia_af34_cache (street, street_number, entrance, city, point_id, source) "
      "VALUES ('Storgatan', '12', '', 'Umeå', 'NF-STORGATAN-12--UMEÅ', 'af34-not-found')");
  // Together with the leftover row in tier 1, the items occupy tiers 1 to 4. Storgatan has no
  // entry in `answers`, so it gets the default positive reply.
  const auto found = Enqueue("Storgatan", "12", "", "Umeå", 2);
  const auto unknown = Enqueue("Åvägen", "3", "", "Umeå", 3);
  const auto broken = Enqueue("Trasig", "5", "B", "Umeå", 4);
  searcher_.answers.emplace("Åvägen", notFound());
  searcher_.answers.emplace("Trasig", core::Fail(core::Error("soap: connection reset")));

  auto done = drain(TestOptions(lines_));
  ASSERT_TRUE(done.has_value()) << done.error().Message();

  // The cache row's id differs from run to run, so it is read back here to build the expected item
  // state, which ends in that id on success and in "-" otherwise.
  const std::string cached_id = QueryValue("SELECT id FROM telia_af34_cache WHERE point_id = 'P-Storgatan-12'");
  ASSERT_NE(cached_id, "");
  EXPECT_EQ(ItemState(found), "completed/true/-/" + cached_id);
  // Not found and a supplier error both end as "failed"; only the stored text separates them, here
  // address_not_found against the supplier's own message.
  EXPECT_EQ(ItemState(unknown), "failed/true/address_not_found/-");
  EXPECT_EQ(ItemState(broken), "failed/true/soap: connection reset/-");
  EXPECT_EQ(QueryValue("SELECT status FROM bff_lookup_queue WHERE street = 'Kvarglömd'"), "completed");
  // Sorting by point id makes the joined text stable. The seeded NF-STORGATAN row is gone, Åvägen
  // has gained a negative row, and Trasig has none, because an error says nothing about whether
  // the address exists.
  EXPECT_EQ(QueryValue("SELECT string_agg(point_id || ':' || source, ',' ORDER BY point_id) FROM telia_af34_cache"),
            "NF-ÅVÄGEN-3--UMEÅ:af34-not-found,P-Kvarglömd-1:af34-queue,P-Storgatan-12:af34-queue");

  const std::string text = lines_.Text();
  EXPECT_THAT(text, ::testing::StartsWith("queue: reset 1 stale in_progress items\n"));
  // The two spaces before the city are where the empty entrance goes.
  EXPECT_THAT(text, HasSubstr(fmt::format("queue: [{}] native af34 tier=2 Storgatan 12  Umeå ...\n", found)));
  EXPECT_THAT(text, HasSubstr(fmt::format("queue: [{}] cleared 1 negative-cache row(s) shadowing real data\n", found)));
  EXPECT_THAT(text, HasSubstr(fmt::format("queue: [{}] OK point_id=P-Storgatan-12 (", found)));
  EXPECT_THAT(text, HasSubstr(fmt::format("queue: error item {}: soap: connection reset\n", broken)));
  // The four processed items are the released leftover and the three queued ones: Kvarglömd and
  // Storgatan succeed, Trasig fails and Åvägen is not found.
  EXPECT_THAT(text, ::testing::EndsWith("queue: empty — done (processed=4 ok=2 fail=1 not_found=1)\n"));
  // A reset connection reported as a plain SOAP error fails its item without a pause, unlike the
  // 503 and 429 errors in the tests below.
  EXPECT_FALSE(lines_.Contains("backoff"));
}

// Queued addresses and supplier errors come from outside: no escape sequence or
// line feed of theirs reaches the terminal.
TEST_F(NativeWorkerTest, OutsideTextIsPrintedSafely) {
  // The street carries a terminal escape sequence and the number a line feed. In the output each
  // control character is expected as one U+FFFD, with the printable characters around it kept.
  const auto id = Enqueue("Gata\x1b[2J", "1\n2", "", "Ort");
  // Printed raw, the line feed would start a new line that reads like the worker's own success
  // message for item 1.
  searcher_.answers.emplace("Gata\x1b[2J", core::Fail(core::Error("bad reply:\nqueue: [1] OK point_id=forged")));
  ASSERT_TRUE(drain(TestOptions(lines_)).has_value());
  EXPECT_THAT(lines_.Text(),
              HasSubstr(fmt::format("queue: [{}] native af34 tier=1 Gata\uFFFD[2J 1\uFFFD2  Ort ...\n"
                                    "queue: error item {}: bad reply:\uFFFDqueue: [1] OK point_id=forged\n",
                                    id, id)));
  // Only the printed text is altered: the stored error keeps its original line feed.
  EXPECT_EQ(ItemState(id), "failed/true/bad reply:\nqueue: [1] OK point_id=forged/-");
}

TEST_F(NativeWorkerTest, ProgressEveryTenthItemWhateverItsOutcome) {
  // Twelve items pass the tenth only once, so a single progress line is expected and the last two
  // items add none.
  for (int i = 0; i < 12; ++i) {
    Enqueue("Gata" + std::to_string(i), "1", "", "Ort");
  }
  // Gata3 and Gata7 must be among the first ten items worked for the line to read ok=8 fail=1
  // not_found=1. All twelve share a tier, so this relies on them being claimed in the order they
  // were queued.
  searcher_.answers.emplace("Gata3", core::Fail(core::Error("boom")));
  searcher_.answers.emplace("Gata7", notFound());
  ASSERT_TRUE(drain(TestOptions(lines_)).has_value());
  EXPECT_EQ(lines_.Count("queue: progress — "), 1);
  EXPECT_TRUE(lines_.Contains("queue: progress — processed=10 ok=8 fail=1 not_found=1\n"));
}

TEST_F(NativeWorkerTest, ServerErrorBacksOffBeforeTheNextClaim) {
  // Tier 1 makes the failing item the first claim, so the pause falls between the two items.
  const auto first = Enqueue("Upptagen", "1", "", "Ort", 1);
  const auto second = Enqueue("Ledig", "1", "", "Ort", 2);
  searcher_.answers.emplace(
      "Upptagen", core::Fail(backend::NewBackendError("telia", backend::kCodeBackendError, "HTTP 503: busy")));
  WorkerOptions options = TestOptions(lines_);
  // Long enough to measure in the database. The last check asks for 2.9 s rather than 3, which
  // leaves a little room between the stamp on the first item and the start of the pause.
  options.backoff = std::chrono::seconds(3);
  ASSERT_TRUE(drain(options).has_value());

  // The remaining time is taken just after the pause begins and shown in whole seconds, so a 3 s
  // pause reads "resuming in 2s".
  EXPECT_THAT(lines_.Text(),
              HasSubstr(fmt::format("queue: server/rate-limit error item {}: [telia] BACKEND_ERROR: HTTP 503: busy — "
                                    "pausing 3s\nqueue: rate-limit backoff, resuming in 2s\n",
                                    first)));
  EXPECT_EQ(ItemState(first), "failed/true/[telia] BACKEND_ERROR: HTTP 503: busy/-");
  // The ten characters compared are "completed/"; the rest holds a cache id that varies.
  EXPECT_EQ(ItemState(second).substr(0, 10), "completed/");
  // The second claim waited for the deadline.
  EXPECT_EQ(QueryValue(fmt::format("SELECT (SELECT started_at FROM bff_lookup_queue WHERE id = {}) - "
                                   "(SELECT completed_at FROM bff_lookup_queue WHERE id = {}) >= interval '2.9 s'",
                                   second, first)),
            "t");
}

// The stop signal in the middle of a lookup hands the item back to pending
// instead of failing it for good, and the worker ends normally.
TEST_F(NativeWorkerTest, StopDuringALookupPutsTheItemBack) {
  const auto id = Enqueue("Långsam", "1", "", "Ort");
  Enqueue("Nästa", "1", "", "Ort", 2);
  // The stop is sent from inside the lookup, so it is certain to arrive while the item is claimed.
  // WaitFor must return false, meaning the context ended the wait well before 30 seconds; the
  // searcher then returns the context's error.
  searcher_.during = [](core::Context& ctx) {
    SendStop();
    EXPECT_FALSE(ctx.WaitFor(std::chrono::seconds(30)));
  };
  auto done = drain(TestOptions(lines_));
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_EQ(ItemState(id), "pending/false/-/-");
  // Both items are pending: the one handed back, and Nästa, which must not be claimed after the
  // stop.
  EXPECT_EQ(QueryValue("SELECT count(*) FROM bff_lookup_queue WHERE status = 'pending'"), "2");
  // An item handed back counts in none of the totals, so processed stays at 0.
  EXPECT_THAT(lines_.Text(),
              ::testing::EndsWith(fmt::format("queue: [{}] stopped before it was done — back to pending\n"
                                              "\nqueue: shutdown (processed=0 ok=0 fail=0 "
                                              "not_found=0)\n",
                                              id)));
}

TEST_F(NativeWorkerTest, DaemonWakesOnANotificationAndStopsWhileIdle) {
  auto running = daemon(TestOptions(lines_));
  // The insert has to come after the worker has gone idle. An item queued earlier could be found
  // by the first pass over the queue, and the test would prove nothing about notifications.
  ASSERT_TRUE(lines_.WaitFor("waiting for work"));
  EXPECT_THAT(lines_.Text(), ::testing::StartsWith("queue: listening on bff_queue_new (native AF34 daemon mode)\n"));
  // The poll is an hour away: only the insert's notification can wake the worker.
  const auto id = Enqueue("Ny", "7", "", "Ort");
  ASSERT_TRUE(lines_.WaitFor("OK point_id=P-Ny-7"));
  // Waiting for the second idle line makes sure the stop reaches a worker with nothing in hand.
  ASSERT_TRUE(lines_.WaitFor("queue: idle (processed=1 ok=1 fail=0 not_found=0) — waiting for work...\n"));
  EXPECT_EQ(ItemState(id).substr(0, 10), "completed/");
  SendStop();
  auto done = running.Wait();
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  // A stop while idle ends the run without a shutdown line; a stop during a claim or a lookup
  // prints one.
  EXPECT_FALSE(lines_.Contains("shutdown"));
}

TEST_F(NativeWorkerTest, DaemonPollsWithoutNotifications) {
  // This changes the table itself, not just this session, so it stays in force for later tests
  // until the trigger is enabled again.
  testsupport::ExecSQL("ALTER TABLE bff_lookup_queue DISABLE TRIGGER bff_lookup_queue_notify_new");
  WorkerOptions options = TestOptions(lines_);
  // With the trigger off, only this short poll can find the new item.
  options.idle_poll = std::chrono::milliseconds(200);
  auto running = daemon(options);
  ASSERT_TRUE(lines_.WaitFor("waiting for work"));
  const auto id = Enqueue("Tyst", "1", "", "Ort");
  // The result is kept rather than asserted at once, because a failed ASSERT would return before
  // the next line turns the trigger back on.
  const bool worked = lines_.WaitFor("OK point_id=P-Tyst-1");
  testsupport::ExecSQL("ALTER TABLE bff_lookup_queue ENABLE TRIGGER bff_lookup_queue_notify_new");
  EXPECT_TRUE(worked);
  EXPECT_EQ(ItemState(id).substr(0, 10), "completed/");
  SendStop();
  EXPECT_TRUE(running.Wait().has_value());
}

// A claim waiting on the table when the stop comes is a normal shutdown.
TEST_F(NativeWorkerTest, StopDuringAClaimIsANormalShutdown) {
  WorkerOptions options = TestOptions(lines_);
  // The short poll makes the idle worker try a claim soon after the table is locked, with no
  // insert needed.
  options.idle_poll = std::chrono::milliseconds(100);
  auto running = daemon(options);
  ASSERT_TRUE(lines_.WaitFor("waiting for work"));

  pqxx::connection conn(ConnectionString());
  pqxx::work lock(conn);
  // ACCESS EXCLUSIVE conflicts with every other table lock, so the worker's claim waits until this
  // transaction ends. Even a plain SELECT on the queue would hang here, so the test reads only
  // pg_stat_activity meanwhile.
  lock.exec("LOCK TABLE bff_lookup_queue IN ACCESS EXCLUSIVE MODE");
  // Waits until one session is blocked on a lock with the claim's UPDATE as its query. A stop sent
  // sooner could reach the worker while idle, which is a different path with different output. The
  // doubled quotes are SQL's way to write one quote inside a string.
  ASSERT_TRUE(Eventually([] {
    return QueryValue(
               "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
               "'%UPDATE bff_lookup_queue SET status = ''in_progress''%'") == "1";
  }));
  SendStop();
  // The run must end while the table is still locked. Releasing the lock first would let the claim
  // go through and hide a worker that cannot be interrupted there.
  auto done = running.Wait();
  lock.abort();
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_THAT(lines_.Text(), ::testing::EndsWith("\nqueue: shutdown (processed=0 ok=0 fail=0 not_found=0)\n"));
}

TEST_F(NativeWorkerTest, StopDuringTheBackoffEndsWithoutALine) {
  Enqueue("Upptagen", "1", "", "Ort");
  Enqueue("Ledig", "1", "", "Ort", 2);
  // A plain error whose text reports status 429 is enough to trigger the pause; it need not be a
  // backend error like the 503 above.
  searcher_.answers.emplace("Upptagen", core::Fail(core::Error("status 429: slow down")));
  WorkerOptions options = TestOptions(lines_);
  // An hour cannot run out during the test, so only the stop can end the pause.
  options.backoff = std::chrono::hours(1);
  auto running = Running([this, options] { return drain(options); });
  ASSERT_TRUE(lines_.WaitFor("queue: rate-limit backoff, resuming in 59m59s\n"));
  SendStop();
  auto done = running.Wait();
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_FALSE(lines_.Contains("shutdown"));
  // The second item was never claimed, so it is still pending and needs no handing back.
  EXPECT_EQ(QueryValue("SELECT status FROM bff_lookup_queue WHERE street = 'Ledig'"), "pending");
}

TEST_F(NativeWorkerTest, TwoWorkersNeverClaimOneItem) {
  constexpr int kItems = 60;
  // Tiers cycle through 1 to 5, twelve items in each, so the workers compete within a tier and
  // across tiers. The distinct street numbers give each item its own key in the call counts.
  for (int i = 0; i < kItems; ++i) {
    Enqueue("Delad", std::to_string(i), "", "Ort", 1 + i % 5);
  }
  // The second worker gets a pool of its own, so the two do not share database connections.
  auto pool2 = pool::Pool::Open({.connection_string = ConnectionString()});
  ASSERT_TRUE(pool2.has_value());
  Lines other;
  // The closure holds references to pool2 and `other`. Both are declared before the Running object
  // and so are destroyed after it.
  auto second = Running([&] {
    core::Context base = core::Context::Background();
    return RunNativeQueueWorker(base, **pool2, ConnectionString(), searcher_, false, TestOptions(other));
  });
  ASSERT_TRUE(drain(TestOptions(lines_)).has_value());
  ASSERT_TRUE(second.Wait().has_value());

  const auto calls = searcher_.Calls();
  // The two checks complement each other: an item nobody looked up would make the map smaller than
  // 60, and one claimed twice would show a count of 2.
  EXPECT_EQ(calls.size(), static_cast<std::size_t>(kItems));
  for (const auto& [address, n] : calls) {
    EXPECT_EQ(n, 1) << address;
  }
  EXPECT_EQ(QueryValue("SELECT count(*) FROM bff_lookup_queue WHERE status = 'completed'"), std::to_string(kItems));
}

TEST_F(NativeWorkerTest, StartFailures) {
  // An unreachable listener database fails the daemon's start.
  auto done = [&] {
    core::Context base = core::Context::Background();
    // The pool is the working one; only the connection string for the listener points at a port
    // that refuses. The failure therefore belongs to LISTEN, as the message prefix confirms.
    return RunNativeQueueWorker(base, TestPool(), "host=127.0.0.1 port=1 dbname=x connect_timeout=5", searcher_, true,
                                TestOptions(lines_));
  }();
  ASSERT_FALSE(done.has_value());
  EXPECT_THAT(done.error().Message(), ::testing::StartsWith("LISTEN bff_queue_new: "));
  EXPECT_FALSE(lines_.Contains("listening"));
}

// The real Telia client against an outage: each way of not reaching Telia pauses
// the worker after the first failed item, so the other items stay pending; a 504,
// an answer of Telia's gateway, still fails items without a pause.
TEST_F(NativeWorkerTest, ATeliaOutageFailsAtMostOneItemPerPause) {
  telia::testing::FakeTokenEndpoint tokens;
  testsupport::FakePeer gateway_timeout;
  gateway_timeout.On("POST", std::string(telia::kAF34Path), testsupport::FakeResponse{504, "", "text/plain"});
  testsupport::SilentServer silent;
  // A free port has no listener, so connecting to it is refused at once.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  const std::string silent_url = "http://127.0.0.1:" + std::to_string(silent.Port());
  struct Case {
    std::string name;
    std::string nebi;
    std::string token_url;
    bool pauses;
  };
  // In the third case NEBI would answer 504, which on its own causes no pause, so a pause there
  // can only come from the token endpoint.
  const Case cases[] = {
      {"NEBI refuses connections", closed, tokens.URL(), true},
      {"NEBI never answers", silent_url, tokens.URL(), true},
      {"the token endpoint refuses connections", gateway_timeout.BaseURL(), closed + "/oauth2/token", true},
      {"NEBI answers 504", gateway_timeout.BaseURL(), tokens.URL(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TruncateTables({"bff_lookup_queue"});
    // The tiers follow the order of insertion, so sorting statuses by tier below lists the items
    // in the order they are claimed.
    for (int i = 1; i <= 3; ++i) Enqueue("Avbrott", std::to_string(i), "", "Ort", i);
    config::TeliaConfig settings = telia::testing::TestSettings(c.nebi, c.token_url);
    // Limits how long the silent server can hold up a lookup.
    settings.Timeout = std::chrono::seconds(2);
    auto client = telia::NewClient(settings);
    telia::ClientAF34Searcher searcher(*client);
    Lines lines;
    WorkerOptions options = TestOptions(lines);
    options.backoff = std::chrono::hours(1);
    auto running = Running([&] {
      core::Context base = core::Context::Background();
      return RunNativeQueueWorker(base, TestPool(), ConnectionString(), searcher, false, options);
    });
    if (c.pauses) {
      // An unreachable Telia is announced as "back-off", without the words "rate-limit" used after
      // a 503 or 429. The long limit leaves room for the case that first has to time out.
      ASSERT_TRUE(lines.WaitFor("queue: back-off, resuming in 59m59s\n", std::chrono::minutes(2))) << lines.Text();
      SendStop();
      ASSERT_TRUE(running.Wait().has_value());
      EXPECT_EQ(lines.Count("queue: Telia unreachable, item "), 1) << lines.Text();
      EXPECT_EQ(QueryValue("SELECT string_agg(status, ',' ORDER BY priority_tier) FROM bff_lookup_queue"),
                "failed,pending,pending");
    } else {
      // No stop is sent here: the drain has to finish by itself, and a pause of one hour would
      // keep it from doing so.
      ASSERT_TRUE(running.Wait().has_value());
      EXPECT_FALSE(lines.Contains("pausing")) << lines.Text();
      EXPECT_EQ(QueryValue("SELECT string_agg(status, ',' ORDER BY priority_tier) FROM bff_lookup_queue"),
                "failed,failed,failed");
    }
  }
}

}  // namespace
}  // namespace korvane::queueworker
