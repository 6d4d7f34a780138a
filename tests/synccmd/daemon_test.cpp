// The daemon command: started without a word, stopped by SIGTERM or SIGINT with
// exit status 0, a running cycle allowed to finish; and the manager's failure
// without a terminal.

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/support/poll.hpp"
#include "tests/synccmd/command_fixture.hpp"

namespace korvane::synccmd::testing {
namespace {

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
  fake_.ServeSlow(sync::testing::AreasPath("dark-fiber", 46),
                  sync::testing::AreasBody("dark-fiber", 46, {}), std::chrono::seconds(3));
  SyncProcess p({"daemon", "-env", "/dev/null", "-check-interval", "90m"}, env_);
  ASSERT_TRUE(p.WaitForLog("Sync daemon started")) << p.Out() << p.Err();
  EXPECT_EQ(FindLog(p.Out(), "Sync daemon started").value("check_interval", ""), "1h30m0s");
  ASSERT_TRUE(testsupport::Eventually(
      [&] { return fake_.Calls(sync::testing::AreasPath("dark-fiber", 46)) > 0; }));

  p.Signal(SIGINT);
  ASSERT_TRUE(p.WaitForLog("Received shutdown signal"));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_EQ(FindLog(p.Out(), "Received shutdown signal").value("signal", ""), "interrupt");
  // The cycle was not cancelled: the organisation's sync completed.
  EXPECT_EQ(Query("SELECT (last_synced_at IS NOT NULL)::text FROM tracked_organizations").at(0).at(0), "true");
}

TEST_F(DaemonTest, TheManagerWithoutATerminalFailsWithItsError) {
  const Outcome r = Run({"manage"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("TUI error: ")) << r.err;
}

}  // namespace
}  // namespace korvane::synccmd::testing
