// The daemon command: started without a word, stopped by SIGTERM or SIGINT with
// exit status 0, a running cycle allowed to finish; and the manager's failure
// without a terminal.

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/poll.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/synccmd/command_fixture.hpp"

namespace korvane::synccmd::testing {
namespace {

using ::testing::HasSubstr;
using DaemonTest = CommandTest;

TEST_F(DaemonTest, WithoutACommandWordTheDaemonRunsUntilSIGTERM) {
  SyncProcess p({"-env", "/dev/null"}, env_);
  ASSERT_TRUE(p.WaitForLog("Sync daemon started")) << p.Out() << p.Err();
  EXPECT_EQ(FindLog(p.Out(), "Sync daemon started").value("check_interval", ""), "5m0s");
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_EQ(FindLog(p.Out(), "Received shutdown signal").value("signal", ""), "terminated");
}

TEST_F(DaemonTest, SIGINTStopsItAfterTheRunningCycleAndASecondSignalDoesNotCutItShort) {
  Track(46, "Malmö Stadsnät", /*enabled=*/true);
  ServeEmpty(46);
  // The cycle at start is still fetching when the signals come.
  fake_.ServeSlow(sync::testing::AreasPath("dark-fiber", 46), sync::testing::AreasBody("dark-fiber", 46, {}),
                  std::chrono::seconds(3));
  SyncProcess p({"daemon", "-env", "/dev/null", "-check-interval", "90m"}, env_);
  ASSERT_TRUE(p.WaitForLog("Sync daemon started")) << p.Out() << p.Err();
  EXPECT_EQ(FindLog(p.Out(), "Sync daemon started").value("check_interval", ""), "1h30m0s");
  ASSERT_TRUE(testsupport::Eventually([&] { return fake_.Calls(sync::testing::AreasPath("dark-fiber", 46)) > 0; }));

  p.Signal(SIGINT);
  ASSERT_TRUE(p.WaitForLog("Received shutdown signal"));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_EQ(FindLog(p.Out(), "Received shutdown signal").value("signal", ""), "interrupt");
  // The cycle was not cancelled: the organisation's sync completed.
  EXPECT_EQ(Query("SELECT (last_synced_at IS NOT NULL)::text FROM tracked_organizations").at(0).at(0), "true");
}

// A database that accepts the connection and never answers holds the start-up in
// its ping: SIGTERM and SIGINT still end the process, as the signal would have.
TEST_F(DaemonTest, ASignalDuringTheStartUpPingEndsTheProcessAsTheSignalWould) {
  struct Case {
    const char* name;
    int signal;
    int want;
  };
  const Case cases[] = {{"SIGTERM", SIGTERM, 128 + SIGTERM}, {"SIGINT", SIGINT, 128 + SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::SilentServer db;
    Env env = env_;
    env["DB_HOST"] = "127.0.0.1";
    env["DB_PORT"] = std::to_string(db.Port());
    SyncProcess p({"daemon", "-env", "/dev/null"}, env);
    ASSERT_TRUE(testsupport::Eventually([&] { return db.Accepted() > 0; })) << p.Out() << p.Err();
    p.Signal(c.signal);
    EXPECT_EQ(p.Wait(), c.want) << p.Out() << p.Err();
    EXPECT_TRUE(FindLog(p.Out(), "Sync daemon started").is_null()) << p.Out();
    EXPECT_TRUE(FindLog(p.Out(), "Failed to ping database").is_null()) << p.Out();
  }
}

// The same database without a signal: the start-up's ping gives up at its deadline.
TEST_F(DaemonTest, ADatabaseThatNeverAnswersFailsTheStartUpAtThePingDeadline) {
  testsupport::SilentServer db;
  Env env = env_;
  env["DB_HOST"] = "127.0.0.1";
  env["DB_PORT"] = std::to_string(db.Port());
  SyncProcess p({"daemon", "-env", "/dev/null"}, env);
  EXPECT_EQ(p.Wait(), 1) << p.Out() << p.Err();
  EXPECT_GT(db.Accepted(), 0);
  EXPECT_EQ(FindLog(p.Out(), "Failed to ping database").value("error", ""),
            "no answer from 127.0.0.1:" + std::to_string(db.Port()) + " within 15s");
}

// A signal at whatever stage the start-up has reached when it comes (the earliest
// ones before the signals are even watched): the daemon either ends as the signal
// would have, having started nothing, or had started and stops normally. It never
// hangs.
TEST_F(DaemonTest, ASignalAtAnyStageOfTheStartUpEndsIt) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    SyncProcess p({"daemon", "-env", "/dev/null"}, env_);
    p.Signal(signal);
    const auto status = p.Wait();
    ASSERT_TRUE(status.has_value());
    if (*status == 0) {
      EXPECT_FALSE(FindLog(p.Out(), "Received shutdown signal").is_null()) << p.Out();
    } else {
      EXPECT_EQ(*status, 128 + signal) << p.Out() << p.Err();
      EXPECT_TRUE(FindLog(p.Out(), "Sync daemon started").is_null()) << p.Out();
    }
  }
}

TEST_F(DaemonTest, TheManagerWithoutATerminalFailsWithItsError) {
  const Outcome r = Run({"manage"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("TUI error: ")) << r.err;
}

}  // namespace
}  // namespace korvane::synccmd::testing
