// The two notification waiters against the real database and its triggers: rows
// written by SQL wake the callers waiting for them.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/backend/telia/state/ability_quote_waiter.hpp"
#include "internal/backend/telia/state/af34_cache_waiter.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::telia {
namespace {

using namespace testing;

const std::string kAF34Channel(kAF34CacheReadyChannel);

class WaitersTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TruncateTables({"telia_af34_cache", "telia_ability_quotes"}); }

  static std::unique_ptr<AF34CacheWaiter> startedAF34Waiter() {
    auto waiter = std::make_unique<AF34CacheWaiter>(ConnectionString(), ReconnectIntervals{kFastMin, kFastMax});
    auto started = waiter->Start(TestContext());
    EXPECT_TRUE(started.has_value()) << started.error().Message();
    return waiter;
  }

  static void insertCacheRow(const std::string& street, const std::string& number, const std::string& entrance,
                             const std::string& city, const std::string& point_id) {
    testsupport::ExecSQL(
        "INSERT INTO telia_af34_cache (street, street_number, entrance, city, point_id, source) "
        "VALUES ('" +
        street + "', '" + number + "', '" + entrance + "', '" + city + "', '" + point_id + "', 'test')");
  }
};

TEST_F(WaitersTest, SwedishAddressWrittenBySQLWakesTheLowerCaseWaiter) {
  auto waiter = startedAF34Waiter();
  auto wait = waiter->RegisterAddress("åvägen", "3", "", "umeå");
  // Entrance keeps its case: "a" is not "A".
  auto other_entrance = waiter->RegisterAddress("åvägen", "3", "a", "umeå");

  insertCacheRow("Åvägen", "3", "", "Umeå", "P-AV-3");
  insertCacheRow("Åvägen", "3", "A", "Umeå", "P-AV-3A");

  EXPECT_EQ(wait.Wait(TestContext()), "P-AV-3");
  EXPECT_EQ(other_entrance.Wait(core::Context::Background().WithTimeout(std::chrono::milliseconds(200))), std::nullopt);

  // The one-call form registers on the caller's own thread; keep touching the row
  // until it has been woken.
  std::optional<std::string> got;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    got = waiter->WaitForAddress(TestContext(), "ÅVÄGEN", "3", "", "UMEÅ");
    done = true;
  });
  EXPECT_TRUE(Eventually([&] {
    testsupport::ExecSQL("UPDATE telia_af34_cache SET updated_at = now() WHERE point_id = 'P-AV-3'");
    return done.load();
  }));
  caller.join();
  EXPECT_EQ(got, "P-AV-3");
  waiter->Stop();
}

TEST_F(WaitersTest, TwoWaitersOnOneKeyAreWokenAfterTheListenerReconnects) {
  CapturedLog log;
  auto waiter = startedAF34Waiter();
  auto first = waiter->RegisterAddress("Storgatan", "12", "B", "Luleå");
  auto second = waiter->RegisterAddress("storgatan", "12", "B", "luleå");

  const int old_pid = ListenerPid(kAF34Channel);
  ASSERT_NE(old_pid, 0);
  TerminateBackend(old_pid);
  ASSERT_NE(ListenerPid(kAF34Channel, old_pid), 0);

  insertCacheRow("Storgatan", "12", "B", "Luleå", "P-ST-12B");
  EXPECT_EQ(first.Wait(TestContext()), "P-ST-12B");
  EXPECT_EQ(second.Wait(TestContext()), "P-ST-12B");
  waiter->Stop();

  bool warned = false;
  for (const auto& line : log.Lines()) {
    warned = warned ||
             (line.find("\"AF34 cache waiter listener event\"") != std::string::npos &&
              line.find("\"level\":\"warning\"") != std::string::npos && line.find("\"error\":") != std::string::npos);
  }
  EXPECT_TRUE(warned);
}

TEST_F(WaitersTest, MalformedPayloadsWakeNobody) {
  auto waiter = startedAF34Waiter();
  auto target = waiter->RegisterAddress("ÅVÄGEN", "3", "", "UMEÅ");
  auto lower_case_sender = waiter->RegisterAddress("åvägen", "5", "", "umeå");
  auto witness = waiter->RegisterAddress("WITNESS", "1", "", "X");

  // Notifications of one transaction arrive in order: once the witness is woken,
  // the ones before it have been dispatched.
  QueryValue(
      "SELECT pg_notify('af34_cache_ready', 'P1|ÅVÄGEN|3|'), "
      "pg_notify('af34_cache_ready', 'P2|ÅVÄGEN|3||UMEÅ|extra'), "
      "pg_notify('af34_cache_ready', 'P3'), "
      "pg_notify('af34_cache_ready', 'P4|åvägen|5||umeå'), "
      "pg_notify('af34_cache_ready', 'W|WITNESS|1||X')");
  EXPECT_EQ(witness.Wait(TestContext()), "W");
  EXPECT_EQ(target.Wait(Ended()), std::nullopt);
  // The sender must upper-case street and city; a lower-case payload matches nothing.
  EXPECT_EQ(lower_case_sender.Wait(Ended()), std::nullopt);
  waiter->Stop();
}

TEST_F(WaitersTest, StopWithAWaitPendingLeavesItToItsContext) {
  auto waiter = startedAF34Waiter();
  auto pending = waiter->RegisterAddress("Kvarngatan", "7", "", "Kiruna");
  auto ctx = core::Context::Background().WithCancel();
  std::optional<std::optional<std::string>> got;
  std::thread caller([&] { got = pending.Wait(ctx); });

  waiter->Stop();
  // Stop joined the listener: its session is gone.
  ASSERT_TRUE(Eventually([] { return ListenerSessions(kAF34Channel) == 0; }));

  // A row written now reaches a running waiter but not the stopped one.
  auto running = startedAF34Waiter();
  auto witness = running->RegisterAddress("Kvarngatan", "7", "", "Kiruna");
  insertCacheRow("Kvarngatan", "7", "", "Kiruna", "P-KV-7");
  EXPECT_EQ(witness.Wait(TestContext()), "P-KV-7");
  EXPECT_FALSE(got.has_value());

  ctx.Cancel();
  caller.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);
  // A wait begun after Stop ends with its context too.
  EXPECT_EQ(waiter->WaitForAddress(core::Context::Background().WithTimeout(std::chrono::milliseconds(20)), "Kvarngatan",
                                   "7", "", "Kiruna"),
            std::nullopt);
  waiter->Stop();
  running->Stop();
}

TEST_F(WaitersTest, StartFailsWithoutADatabase) {
  AF34CacheWaiter waiter("host=127.0.0.1 port=1 user=nobody dbname=none connect_timeout=5");
  EXPECT_FALSE(waiter.Start(TestContext()).has_value());
  waiter.Stop();
}

TEST_F(WaitersTest, AbilityQuoteAnsweredBySQLWakesItsReference) {
  AbilityQuoteWaiter waiter(ConnectionString(), ReconnectIntervals{kFastMin, kFastMax});
  ASSERT_TRUE(waiter.Start(TestContext()).has_value());
  auto wait = waiter.RegisterReference("REF-Å-1");
  auto untouched = waiter.RegisterReference("REF-2");

  // A pending quote announces nothing; the answered one does.
  testsupport::ExecSQL(
      "INSERT INTO telia_ability_quotes (reference, street, city, business_agreement, requested_at, created_at, "
      "updated_at) VALUES ('REF-Å-1', 'Åvägen', 'Umeå', 'BA', now(), now(), now()), "
      "('REF-2', 'Åvägen', 'Umeå', 'BA', now(), now(), now())");
  testsupport::ExecSQL("UPDATE telia_ability_quotes SET status = 'completed' WHERE reference = 'REF-Å-1'");
  EXPECT_EQ(wait.Wait(TestContext()), "completed");

  // Malformed payloads wake nobody; a value with bars is delivered whole.
  auto witness = waiter.RegisterReference("W");
  QueryValue(
      "SELECT pg_notify('telia_ability_quote_ready', 'REF-2'), "
      "pg_notify('telia_ability_quote_ready', '|REF-2'), "
      "pg_notify('telia_ability_quote_ready', 'W|a|b')");
  EXPECT_EQ(witness.Wait(TestContext()), "a|b");
  EXPECT_EQ(untouched.Wait(Ended()), std::nullopt);

  auto timed = waiter.WaitForReference(core::Context::Background().WithTimeout(std::chrono::milliseconds(20)), "none");
  ASSERT_FALSE(timed.has_value());
  EXPECT_TRUE(timed.error().Is(core::kDeadlineExceeded));
  waiter.Stop();
}

}  // namespace
}  // namespace korvane::telia
