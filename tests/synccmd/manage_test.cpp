// `korvane-sync manage` in a real terminal: the manager over the test database,
// ended by SIGTERM (exit 0) or SIGINT (its interruption error, exit 1).

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/support/required_tool.hpp"
#include "tests/synccmd/command_fixture.hpp"
#include "tests/tui/tmux_session.hpp"

namespace korvane::synccmd::testing {
namespace {

using tui::testing::TmuxSession;

class ManageTest : public CommandTest {
 protected:
  void SetUp() override {
    KORVANE_REQUIRE_TOOL("tmux");
    CommandTest::SetUp();
    Track(46, "Alfa Nät", true, 24);
    Track(47, "Malmö Stadsnät", false, 720);
    std::vector<std::string> env;
    for (const auto& [k, v] : env_) env.push_back(k + "=" + v);
    ASSERT_TRUE(session_.Start({KORVANE_SYNC_BINARY, "manage", "-env", "/dev/null"}, env));
    ASSERT_TRUE(session_.Shows("Sync Organizations (2 total)")) << session_.Pane();
  }

  TmuxSession session_;
};

TEST_F(ManageTest, SIGTERMLeavesTheManagerNormally) {
  EXPECT_TRUE(session_.Shows(" cesar2   47       Malmö Stadsnät ")) << session_.Pane();
  ASSERT_EQ(kill(session_.ProgramPid(), SIGTERM), 0);
  ASSERT_TRUE(session_.Shows("EXIT=0")) << session_.Pane();
  EXPECT_EQ(session_.Pane().find("Sync Organizations"), std::string::npos);
}

TEST_F(ManageTest, SIGINTEndsItWithTheInterruptionError) {
  ASSERT_EQ(kill(session_.ProgramPid(), SIGINT), 0);
  ASSERT_TRUE(session_.Shows("EXIT=1")) << session_.Pane();
  EXPECT_NE(session_.Pane().find("TUI error: program was interrupted"), std::string::npos) << session_.Pane();
}

using ManageRefusalTest = CommandTest;

// A terminal that cannot move the cursor would show one flat line that is never
// redrawn: refused, as a terminal of unknown type is.
TEST_F(ManageRefusalTest, ATerminalThatCannotMoveTheCursorIsRefused) {
  KORVANE_REQUIRE_TOOL("tmux");
  std::vector<std::string> env;
  for (const auto& [k, v] : env_) env.push_back(k + "=" + v);
  TmuxSession session;
  ASSERT_TRUE(session.Start({"/usr/bin/env", "TERM=dumb", KORVANE_SYNC_BINARY, "manage", "-env", "/dev/null"}, env));
  ASSERT_TRUE(session.Shows("EXIT=1")) << session.Pane();
  EXPECT_NE(
      session.Pane().find("TUI error: open terminal: terminal type dumb not supported (it cannot move the cursor)"),
      std::string::npos)
      << session.Pane();
}

}  // namespace
}  // namespace korvane::synccmd::testing
