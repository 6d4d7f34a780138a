// The portal worker against the fake portal API and the real tables: the login at
// start, one re-login per run, what each outcome stores, the identity-only row of
// a failed accesses call, and a stop in the middle of an item.

#include <atomic>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/queueworker/worker.hpp"
#include "tests/portal/fake_portal_api.hpp"
#include "tests/queueworker/worker_support.hpp"
#include "tests/support/loopback_port.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::queueworker {
namespace {

using namespace testing;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FakePortalAPI;
using testsupport::FakeResponse;
using testsupport::HitsBody;
using testsupport::kAccessesPath;
using testsupport::kSearchPath;
using testsupport::ReadTestData;

// Builds one search hit as JSON, with entrance, city and postal code fixed. The doubled braces are
// fmt's escape for literal ones. The arguments are inserted without JSON escaping, so they must
// not contain quotes or backslashes.
std::string hit(const std::string& street, const std::string& number, const std::string& point_id) {
  return fmt::format(
      R"({{"streetName":"{}","streetNumber":"{}","entrance":"","city":"Umeå","postNumber":"903 25","pointId":"{}"}})",
      street, number, point_id);
}

// The portal's answer for an unknown address. The worker is expected to store it as
// address_not_found with a negative cache row, unlike the 400 and 401 replies, which count as
// failures.
const FakeResponse kNotFound{404, R"({"message":"no such address","errors":["address.not.found"]})"};

class PortalWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"bff_lookup_queue", "telia_af34_cache"});
    // The default reply has complete accesses. A test that needs another one registers it for the
    // same path before it starts the worker.
    api_.On("GET", kAccessesPath, FakeResponse{200, ReadTestData("portal/testdata/product_accesses.json")});
  }

  // Runs a drain on the calling thread. Searches and accesses go to the fake's address, while the
  // login is a separate callable, so a test can send one elsewhere and keep the other.
  core::Status drain(const WorkerOptions& options) {
    core::Context base = core::Context::Background();
    return RunQueueWorker(base, TestPool(), ConnectionString(), false, credentials_,
                          telia::BFFPortal{api_.BaseURL(), api_.Login()}, options);
  }

  // Search replies by street: Storgatan 12 has a hit, anything else is unknown.
  void searchAnswers() {
    // The choice looks only at the request body. Any number on Storgatan, 14 included, therefore
    // gets the hit for number 12.
    api_.On("POST", kSearchPath, [](const testsupport::RecordedRequest& req) {
      if (req.body.find("Storgatan") != std::string::npos) {
        return FakeResponse{200, HitsBody({{hit("Storgatan", "12", "4711")}})};
      }
      if (req.body.find("Annangatan") != std::string::npos) {
        return FakeResponse{200, HitsBody({{hit("Annangatan", "1", "")}})};  // a hit without point id
      }
      return kNotFound;
    });
  }

  telia::BFFAuthConfig credentials_{"user", "pass", true, ""};
  // The test framework builds a new fixture for each test, so login counts and registered replies
  // start afresh.
  FakePortalAPI api_;
  Lines lines_;
};

TEST_F(PortalWorkerTest, DrainWorksEveryOutcome) {
  searchAnswers();
  // Queued without a tier, which the output below shows as tier=1, so this item is picked before
  // those in tiers 2 and 3.
  const auto found = Enqueue("Storgatan", "12", "", "Umeå");
  const auto unknown = Enqueue("Åvägen", "3", "", "Umeå", 2);
  const auto no_hit = Enqueue("Annangatan", "1", "", "Umeå", 3);

  auto done = drain(TestOptions(lines_));
  ASSERT_TRUE(done.has_value()) << done.error().Message();

  const std::string cached_id = QueryValue("SELECT id FROM telia_af34_cache WHERE point_id = '4711'");
  ASSERT_NE(cached_id, "");
  // The search hit has no connection point, so NTP-UME-0042 must come from the accesses reply;
  // this shows that both calls ended up in one row.
  EXPECT_EQ(QueryValue("SELECT concat_ws('/', source, twf_connection_point, street) FROM telia_af34_cache WHERE "
                       "point_id = '4711'"),
            "bff-queue/NTP-UME-0042/Storgatan");
  EXPECT_EQ(ItemState(found), "completed/true/-/" + cached_id);
  EXPECT_EQ(ItemState(unknown), "failed/true/address_not_found/-");
  // A hit without a point id cannot be used, yet it does not prove that the address is unknown. It
  // counts as a failure, and the text names the address.
  EXPECT_EQ(ItemState(no_hit), "failed/true/no address hit for Annangatan 1  Umeå/-");
  // The negative row is keyed by the upper-cased address, and its source differs from the native
  // worker's af34-not-found.
  EXPECT_EQ(QueryValue("SELECT source FROM telia_af34_cache WHERE point_id = 'NF-ÅVÄGEN-3--UMEÅ'"), "bff-not-found");

  const std::string text = lines_.Text();
  // Matching from the very start of the output fixes the order: the login is finished before the
  // first item is picked.
  EXPECT_THAT(text, StartsWith("queue: authenticating to BFF portal...\nqueue: authenticated, starting worker loop...\n"
                               "queue: [" +
                               std::to_string(found) + "] picking tier=1 Storgatan 12  Umeå ...\n"));
  EXPECT_THAT(text, HasSubstr(fmt::format("queue: [{}] OK point_id=4711 twf=true  (", found)));
  EXPECT_THAT(text, HasSubstr(fmt::format("queue: no address hit for Annangatan 1  Umeå (item {})\n", no_hit)));
  EXPECT_THAT(text, EndsWith("queue: empty — done (processed=3 ok=1 fail=1 not_found=1)\n"));
  // One login serves all three items.
  EXPECT_EQ(api_.Logins(), 1);
}

TEST_F(PortalWorkerTest, OneReloginPerRun) {
  // The first login's cookies are refused; the second login's are accepted, and
  // the portal later refuses them too.
  api_.AcceptOnly({FakePortalAPI::Token(2)});
  // Counts the searches that reach this reply. A request refused for its cookies must not be
  // counted, or the first item's retry would get the 401 meant for the second item.
  std::atomic<int> searches{0};
  api_.On("POST", kSearchPath, [&](const testsupport::RecordedRequest&) {
    if (++searches == 1) {
      return FakeResponse{200, HitsBody({{hit("Storgatan", "12", "4711")}})};
    }
    return FakeResponse{401, R"({"message":"expired"})"};
  });
  const auto first = Enqueue("Storgatan", "12", "", "Umeå");
  // Tier 2 puts this item after the first one, when the run's re-login has already been used.
  const auto second = Enqueue("Storgatan", "14", "", "Umeå", 2);

  ASSERT_TRUE(drain(TestOptions(lines_)).has_value());
  // One login at the start and one after the first refusal. The later 401 must not cause a third.
  EXPECT_EQ(api_.Logins(), 2);
  EXPECT_EQ(lines_.Count("queue: session expired, re-authenticating...\n"), 1);
  EXPECT_EQ(ItemState(first).substr(0, 10), "completed/");
  // With no re-login left, the 401 becomes an ordinary search error and fails the item.
  EXPECT_THAT(ItemState(second), StartsWith("failed/true/bff: address search: unexpected status 401"));
  EXPECT_THAT(lines_.Text(), HasSubstr(fmt::format("queue: search error for item {}: bff: address search: unexpected "
                                                   "status 401",
                                                   second)));
}

TEST_F(PortalWorkerTest, FailedReloginFailsTheItemAndMayBeTriedAgain) {
  searchAnswers();
  // No login hands out this token, so the portal refuses each call however often the worker logs
  // in.
  api_.AcceptOnly({"nobody"});
  std::atomic<int> attempts{0};
  // The hook runs at each login. The first is let through so that the run can start; from the
  // second on, logins are made to fail.
  api_.OnLogin([&] {
    if (++attempts > 1) {
      api_.FailLogins(true);
    }
  });
  const auto first = Enqueue("Storgatan", "12", "", "Umeå");
  const auto second = Enqueue("Storgatan", "14", "", "Umeå", 2);

  ASSERT_TRUE(drain(TestOptions(lines_)).has_value());
  // A failed re-login does not use up the one re-login of the run. If it did, the second item
  // would be refused without a new attempt and the count would be 2.
  EXPECT_EQ(attempts.load(), 3);  // the start, and one try per refused item
  for (auto id : {first, second}) {
    EXPECT_EQ(ItemState(id), "failed/true/BFF re-auth: BFF login navigate: page load error net::ERR_FAILED/-");
    // A failed login pauses the worker as an unreachable portal does.
    EXPECT_TRUE(
        lines_.Contains(fmt::format("queue: re-login failed, item {}: BFF re-auth: BFF login navigate: page "
                                    "load error net::ERR_FAILED — pausing 1.5s\n",
                                    id)))
        << lines_.Text();
  }
  // One pause for each failed re-login, here with the default back-off of the test options, which
  // is printed as 1.5s.
  EXPECT_EQ(lines_.Count("queue: back-off, resuming in "), 2) << lines_.Text();
  EXPECT_THAT(lines_.Text(), EndsWith("queue: empty — done (processed=2 ok=0 fail=2 not_found=0)\n"));
}

// Accesses that cannot be fetched still record the address's identity, but never
// over a row that holds more, and a server error pauses the next claim.
TEST_F(PortalWorkerTest, FailedAccessesKeepAStoredRow) {
  searchAnswers();
  // The stored row already has a connection point and the source 'bff'. Both would change if the
  // worker wrote its identity-only row over it.
  testsupport::ExecSQL(
      "INSERT INTO telia_af34_cache (street, street_number, entrance, city, point_id, source, twf_connection_point) "
      "VALUES ('Storgatan', '12', '', 'Umeå', '4711', 'bff', 'NTP-KEPT')");
  api_.On("GET", kAccessesPath, FakeResponse{500, "oops"});
  const auto id = Enqueue("Storgatan", "12", "", "Umeå");
  WorkerOptions options = TestOptions(lines_);
  // The 500 causes a pause; one millisecond keeps the test quick and still shows up in the message
  // as "pausing 1ms".
  options.backoff = std::chrono::milliseconds(1);

  ASSERT_TRUE(drain(options).has_value());
  const std::string cached_id = QueryValue("SELECT id FROM telia_af34_cache WHERE point_id = '4711'");
  // The item completes although its accesses call failed: the search had already given a point id,
  // and the item refers to the existing cache row.
  EXPECT_EQ(ItemState(id), "completed/true/-/" + cached_id);
  EXPECT_EQ(QueryValue("SELECT concat_ws('/', source, twf_connection_point) FROM telia_af34_cache"), "bff/NTP-KEPT");
  EXPECT_THAT(lines_.Text(), HasSubstr(fmt::format("queue: server/rate-limit error fetching accesses for item {}: "
                                                   "bff: product accesses: unexpected status 500 — pausing 1ms\n",
                                                   id)));
  // twf=false describes what this lookup fetched, not the stored row, which still holds NTP-KEPT.
  EXPECT_THAT(lines_.Text(), HasSubstr(fmt::format("queue: [{}] OK point_id=4711 twf=false  (", id)));
}

TEST_F(PortalWorkerTest, FailedAccessesStoreTheIdentityOfANewAddress) {
  searchAnswers();
  // A 400 is the portal's answer to this one request, so unlike the 500 above it should not pause
  // the worker.
  api_.On("GET", kAccessesPath, FakeResponse{400, "bad"});
  const auto id = Enqueue("Storgatan", "12", "", "Umeå");
  ASSERT_TRUE(drain(TestOptions(lines_)).has_value());
  // concat_ws leaves out NULL values, so the missing connection point is turned into the text
  // "true" to make it visible. The postal code comes from the search hit, as the queued item has
  // none.
  EXPECT_EQ(QueryValue("SELECT concat_ws('/', source, street, postal_code, (twf_connection_point IS NULL)::text) FROM "
                       "telia_af34_cache"),
            "bff-queue/Storgatan/903 25/true");
  EXPECT_EQ(ItemState(id).substr(0, 10), "completed/");
  EXPECT_THAT(lines_.Text(), HasSubstr(fmt::format("queue: accesses error for item {} (point_id=4711): bff: product "
                                                   "accesses: unexpected status 400\n",
                                                   id)));
  EXPECT_FALSE(lines_.Contains("backoff"));
}

TEST_F(PortalWorkerTest, StopDuringTheAccessesCallPutsTheItemBack) {
  searchAnswers();
  std::atomic<bool> stopped{false};
  api_.On("GET", kAccessesPath, [&](const testsupport::RecordedRequest&) {
    // exchange returns the old value, so only the first accesses call sends the stop, even if the
    // call is repeated. The reply is then held back, because an early answer could let the item
    // complete.
    if (!stopped.exchange(true)) {
      SendStop();
    }
    // Answer only once the worker has given up on the call.
    Eventually([&] { return lines_.Contains("back to pending"); }, std::chrono::seconds(30));
    return FakeResponse{200, ReadTestData("portal/testdata/product_accesses.json")};
  });
  const auto id = Enqueue("Storgatan", "12", "", "Umeå");
  ASSERT_TRUE(drain(TestOptions(lines_)).has_value());
  EXPECT_EQ(ItemState(id), "pending/false/-/-");
  // Not even an identity row is stored: an accesses call cut short by a stop is not handled like
  // one the portal refused.
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_af34_cache"), "0");
  EXPECT_THAT(lines_.Text(), EndsWith("\nqueue: shutdown signal received — stopping (processed=0 ok=0 fail=0 "
                                      "not_found=0)\n"));
}

TEST_F(PortalWorkerTest, FirstLoginFailureEndsTheRun) {
  // Set before the run, so the very first login fails.
  api_.FailLogins(true);
  auto done = drain(TestOptions(lines_));
  ASSERT_FALSE(done.has_value());
  // A failed login at the start is returned as the run's own error with the prefix "BFF auth",
  // whereas a failed re-login during the run fails an item under "BFF re-auth".
  EXPECT_EQ(done.error().Message(), "BFF auth: BFF login navigate: page load error net::ERR_FAILED");
}

// The portal cannot be reached (the connection is refused, as behind a proxy that
// refuses CONNECT): the first item fails and the worker pauses with a back-off line
// that names no rate limit, so the other items wait instead of failing for good.
// A portal that answers, even with an error status, fails each item without a pause.
TEST_F(PortalWorkerTest, AnUnreachablePortalPausesTheWorker) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  // Used only by the second case; in the first, the worker's calls never reach the fake.
  api_.On("POST", kSearchPath, FakeResponse{400, "bad request"});
  struct Case {
    std::string name;
    std::string portal;
    bool pauses;
  };
  const Case cases[] = {
      {"connection refused", closed, true},
      {"portal answers 400", api_.BaseURL(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TruncateTables({"bff_lookup_queue"});
    // Rising tiers set the order of the claims, so the status list below reads first item to last.
    for (int i = 1; i <= 3; ++i) Enqueue("Avbrott", std::to_string(i), "", "Umeå", i);
    Lines lines;
    WorkerOptions options = TestOptions(lines);
    // The pause cannot end by itself during the test, so the second and third items are sure to be
    // unclaimed when the stop arrives.
    options.backoff = std::chrono::hours(1);
    // The login is the fake's: only the portal's calls go to `c.portal`.
    const telia::BFFPortal portal{c.portal, api_.Login()};
    auto running = Running([&] {
      core::Context base = core::Context::Background();
      return RunQueueWorker(base, TestPool(), ConnectionString(), false, credentials_, portal, options);
    });
    if (c.pauses) {
      // The line shows the remaining time in whole seconds just after the pause began, hence
      // 59m59s for one hour.
      ASSERT_TRUE(lines.WaitFor("queue: back-off, resuming in 59m59s\n", std::chrono::minutes(2))) << lines.Text();
      SendStop();
      ASSERT_TRUE(running.Wait().has_value());
      EXPECT_EQ(lines.Count("queue: portal unreachable, item "), 1) << lines.Text();
      // "rate-limit" belongs to the lines for server errors such as the 500 above; a refused
      // connection has to be reported differently.
      EXPECT_FALSE(lines.Contains("rate-limit")) << lines.Text();
      EXPECT_EQ(QueryValue("SELECT string_agg(status, ',' ORDER BY priority_tier) FROM bff_lookup_queue"),
                "failed,pending,pending");
    } else {
      // The drain must end without a stop. If a 400 caused a pause, this call would wait for an
      // hour.
      ASSERT_TRUE(running.Wait().has_value());
      EXPECT_FALSE(lines.Contains("pausing")) << lines.Text();
      EXPECT_EQ(QueryValue("SELECT string_agg(status, ',' ORDER BY priority_tier) FROM bff_lookup_queue"),
                "failed,failed,failed");
    }
  }
}

}  // namespace
}  // namespace korvane::queueworker
