// strandel's queue modes end to end in-process with the real workers: -queue drains
// through the AF34 search of a fake NEBI peer, -daemon works an item the server
// queues and ends with status 0 on SIGTERM, and -queue-via-bff works through the
// fake portal. The database is the test database, its triggers included.

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/nebi_names.hpp"
#include "internal/queueworker/worker.hpp"
#include "internal/strandel/program.hpp"
#include "tests/portal/fake_portal_api.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/fake_telia.hpp"

namespace korvane::strandel {
namespace {

using ::testing::HasSubstr;
using testsupport::FakePeer;
using testsupport::FakeResponse;

// Opens its own connection for each call and runs the statement outside a transaction block, so an
// INSERT commits at once and the worker's connections can see it. Only the first column of the
// first row comes back; no row and a null value both give "".
std::string query(const std::string& sql) {
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  pqxx::nontransaction tx(conn);
  const auto rows = tx.exec(sql);
  return rows.empty() || rows[0][0].is_null() ? "" : rows[0][0].c_str();
}

// The street goes into the SQL unescaped, so it must not contain a single quote. RETURNING id
// makes the insert yield one row, whose text becomes the number that statusOf takes.
std::int64_t enqueue(const std::string& street) {
  return std::stoll(query("INSERT INTO bff_lookup_queue (street, street_number, city) VALUES ('" + street +
                          "', '12', 'Umeå') RETURNING id"));
}

// An id without a row gives "", which the tests' comparison with "completed" treats as not done.
std::string statusOf(std::int64_t id) {
  return query("SELECT status FROM bff_lookup_queue WHERE id = " + std::to_string(id));
}

// GoogleTest builds a new fixture object for each test, so peers, settings and streams start
// fresh. The database outlives them, which is why SetUp empties the two tables.
class QueueModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"bff_lookup_queue", "telia_af34_cache"});
    // The reply names point P-77, the key under which the first test looks for the cached row.
    nebi_.On("POST", std::string(telia::kAF34Path), FakeResponse{200, telia::testing::AF34Reply("P-77"), "text/xml"});
    const auto& db = testsupport::TestDatabase();
    // DEVELOPMENT_MODE=true must stay the first entry: ProductionSettingsNeedNoWebhookToken
    // removes it by position.
    env_ = {"DEVELOPMENT_MODE=true",
            "CESAR2_ENABLED=false",
            "TELIA_ENABLED=true",
            "TELIA_BASE_URL=" + nebi_.BaseURL(),
            "TELIA_TOKEN_URL=" + tokens_.URL(),
            "TELIA_CLIENT_ID=korvane-client",
            "TELIA_CLIENT_SECRET=secret",
            "DB_HOST=" + db.host,
            "DB_PORT=" + std::to_string(db.port),
            "DB_NAME=" + db.name,
            "DB_USER=" + db.user,
            "DB_SSLMODE=disable"};
  }

  // Gives the program the fixture's settings, streams and logger. Tests that pass no workers get
  // the real ones; QueueViaThePortal passes a set with one of them replaced.
  int run(const std::vector<std::string>& args, const QueueWorkers& workers = DefaultQueueWorkers()) {
    Program p{.name = "strandel", .env = env_, .out = out_, .err = err_, .log = log_};
    p.workers = workers;
    return strandel::Run(p, args);
  }

  FakePeer nebi_;
  telia::testing::FakeTokenEndpoint tokens_;
  config::Environment env_;
  std::ostringstream out_;
  std::ostringstream err_;
  // Drops every log line and uses a constant time, so a failing test has only err_ and the
  // captured standard output to show.
  logging::PlainLogger log_{[](std::string_view) {}, [] { return core::TimePoint{}; }};
};

TEST_F(QueueModesTest, QueueDrainsThroughTheAF34Search) {
  const auto id = enqueue("Storgatan");
  ::testing::internal::CaptureStdout();
  const int status = run({"-queue"});
  // The capture ends before the first assertion. A failed ASSERT returns from the test, and
  // standard output would otherwise stay redirected for the tests after it.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0) << out << err_.str();
  EXPECT_EQ(statusOf(id), "completed");
  EXPECT_EQ(query("SELECT source FROM telia_af34_cache WHERE point_id = 'P-77'"), "af34-queue");
  EXPECT_THAT(out, HasSubstr("queue: [" + std::to_string(id) + "] OK point_id=P-77 ("));
  EXPECT_THAT(out, HasSubstr("queue: empty — done (processed=1 ok=1 fail=0 not_found=0)\n"));
}

// Only the server receives the Telia webhook: outside development mode the queue
// worker starts without TELIA_WEBHOOK_TOKEN.
TEST_F(QueueModesTest, ProductionSettingsNeedNoWebhookToken) {
  env_.erase(env_.begin());  // DEVELOPMENT_MODE=true
  std::erase(env_, "DB_SSLMODE=disable");
  // The old DB_SSLMODE entry is gone by now, so the list holds one value for that name and the
  // outcome does not depend on which duplicate would win.
  env_.insert(env_.end(), {"DB_PASSWORD=unused", "DB_SSLMODE=prefer", "API_AUTH_ENABLED=true", "API_KEYS=k1:alpha"});
  const auto id = enqueue("Storgatan");
  ::testing::internal::CaptureStdout();
  const int status = run({"-queue"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0) << out << err_.str();
  EXPECT_EQ(statusOf(id), "completed");
}

TEST_F(QueueModesTest, DaemonWorksANewItemAndStopsOnSIGTERM) {
  ::testing::internal::CaptureStdout();
  // The daemon run blocks until it is told to stop, so it gets a thread of its own while this one
  // queues the item and sends the signal.
  auto running = std::async(std::launch::async, [this] { return run({"-daemon"}); });
  // Queued once the worker listens: its notification wakes the worker.
  ASSERT_TRUE(testsupport::Eventually([] {
    // An idle session still shows its last statement in pg_stat_activity, so the LISTEN text
    // remains visible while the worker waits. The datname condition leaves out workers on other
    // databases of the same server.
    return query(
               "SELECT count(*) FROM pg_stat_activity WHERE query = 'LISTEN \"bff_queue_new\"' AND datname = "
               "current_database()") == "1";
  }));
  const auto id = enqueue("Nygatan");
  // The result is kept and checked only after the daemon has ended. Returning from the test here
  // would destroy the future, whose destructor waits for a run that nobody has signalled yet.
  const bool done = testsupport::Eventually([&] { return statusOf(id) == "completed"; });
  // The signal goes to the test process itself, since the program runs inside it. Without a
  // handler in place it would end the whole test binary.
  std::raise(SIGTERM);
  const int status = running.get();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(done) << out;
  EXPECT_EQ(status, 0) << out << err_.str();
  EXPECT_THAT(out, HasSubstr("queue: listening on bff_queue_new (native AF34 daemon mode)\n"));
}

TEST_F(QueueModesTest, QueueViaThePortal) {
  testsupport::FakePortalAPI api;
  api.On("POST", testsupport::kSearchPath,
         FakeResponse{200, testsupport::HitsBody({{R"({"streetName":"Storgatan","streetNumber":"12","entrance":"",)"
                                                   R"("city":"Umeå","postNumber":"903 25","pointId":4711})"}})});
  api.On("GET", testsupport::kAccessesPath,
         FakeResponse{200, testsupport::ReadTestData("portal/testdata/product_accesses.json")});
  // The program's portal worker, with the portal pointed at the fake.
  QueueWorkers workers = DefaultQueueWorkers();
  // The lambda refers to the local api, which is declared before it and outlives the run below.
  workers.queue_worker = [&](core::Context& ctx, pool::Pool& db, const std::string& dsn, bool daemon,
                             const bffCredentials& creds) {
    return queueworker::RunQueueWorker(ctx, db, dsn, daemon, creds, telia::BFFPortal{api.BaseURL(), api.Login()});
  };
  env_.push_back("DATABASE_URL=" + testsupport::TestDatabase().URL());
  env_.push_back("TWF_BFF_USER=u");
  env_.push_back("TWF_BFF_PASS=p");
  // The process id in the name keeps test processes running side by side from sharing a session
  // file.
  const auto session = std::filesystem::temp_directory_path() / fmt::format("strandel_queue_{}.json", ::getpid());
  // A file left by an earlier process with the same id must not be picked up, as the test expects
  // exactly one login.
  std::filesystem::remove(session);
  const auto id = enqueue("Storgatan");
  ::testing::internal::CaptureStdout();
  const int status = run({"-queue", "-queue-via-bff", "-bff-session", session.string()}, workers);
  std::filesystem::remove(session);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0) << out << err_.str();
  EXPECT_EQ(statusOf(id), "completed");
  EXPECT_THAT(out, HasSubstr("queue: [" + std::to_string(id) + "] OK point_id=4711 twf=true  ("));
  EXPECT_EQ(api.Logins(), 1);
}

}  // namespace
}  // namespace korvane::strandel
