// The manager in a real terminal (tmux_session.hpp): the driver with an in-memory
// service, and with the real sync Service over the test database.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/sync/service.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/required_tool.hpp"
#include "tests/support/test_database.hpp"
#include "tests/sync/sync_fixture.hpp"
#include "tests/tui/tmux_session.hpp"

namespace korvane::tui {
namespace {

using testing::TmuxSession;

// The stand-in for `korvane-sync manage`; it writes its process id to a file.
const std::vector<std::string> kDriver = {TUI_MANAGE_DRIVER, "{dir}/driver.pid"};

// Runs the driver without the database settings, so the screen shows its three in-memory
// organisations, of which 47 starts disabled at 720 hours.
class ManageTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to precede Start, which needs tmux; a missing tool is reported here as a skip, or as a
    // failure under CI.
    KORVANE_REQUIRE_TOOL("tmux");
    ASSERT_TRUE(session_.Start(kDriver));
  }

  std::string pane(bool escapes = false) { return session_.Pane(escapes); }
  bool paneShows(const std::string& text, bool escapes = false) { return session_.Shows(text, escapes); }
  void keys(const std::string& k) { session_.Keys(k); }
  pid_t driverPid() { return session_.ProgramPid(); }

  // GoogleTest builds a new fixture for every test, so no test inherits another's screen or
  // pending edits.
  TmuxSession session_;
};

TEST_F(ManageTerminalTest, SigtermEndsNormallyAndRestoresTheScreen) {
  ASSERT_TRUE(paneShows("Sync Organizations (3 total)")) << pane();
  EXPECT_TRUE(paneShows(" cesar2   47       Malmö Stadsnät                   [ ] No     30d")) << pane();
  // Keys are separated by spaces: j moves the cursor from 46 to 47, and Space toggles its sync
  // flag, which makes the row dirty.
  keys("j Space");
  ASSERT_TRUE(paneShows("Sync Organizations (3 total, 1 modified)")) << pane();
  // The dirty mark in colour 214 of the 256-colour palette, on the cursor row's
  // background 236.
  const std::regex mark(R"(38;5;214m(\x1b\[[0-9;]*m)*\*(\x1b\[[0-9;]*m)*cesar2   47)");
  // Polled, since the pane is drawn by another process. The pattern lets further colour sequences
  // stand on either side of the asterisk, so it does not depend on how attributes are grouped.
  EXPECT_TRUE(testsupport::Eventually([&] { return std::regex_search(pane(true), mark); })) << pane(true);
  EXPECT_NE(pane(true).find("48;5;236m"), std::string::npos);
  // The driver's service writes a log line during this sync. Waiting for "[done]" first ensures
  // that the line had its chance to spoil the screen before the check.
  keys("s");
  ASSERT_TRUE(paneShows("[done]")) << pane();
  EXPECT_EQ(pane().find("LOGGED-DURING-SYNC"), std::string::npos);

  ASSERT_EQ(kill(driverPid(), SIGTERM), 0);
  // The exit line appears after the manager has ended, so the pane captured next is the restored
  // one: text from before the start is back and the manager's own is gone.
  ASSERT_TRUE(paneShows("EXIT=0")) << pane();
  const std::string after = pane();
  EXPECT_NE(after.find("BEFORE-MANAGER"), std::string::npos) << after;
  EXPECT_EQ(after.find("Sync Organizations"), std::string::npos) << after;
  EXPECT_EQ(after.find("LOGGED-DURING-SYNC"), std::string::npos) << after;
}

TEST_F(ManageTerminalTest, SigintEndsWithAnInterruptionError) {
  ASSERT_TRUE(paneShows("Sync Organizations (3 total)")) << pane();
  // A SIGINT sent from outside is an error with exit 1, unlike the ctrl+c key in the test below,
  // which ends with exit 0.
  ASSERT_EQ(kill(driverPid(), SIGINT), 0);
  ASSERT_TRUE(paneShows("EXIT=1")) << pane();
  const std::string after = pane();
  EXPECT_NE(after.find("TUI error: program was interrupted"), std::string::npos) << after;
  EXPECT_EQ(after.find("Sync Organizations"), std::string::npos) << after;
}

TEST_F(ManageTerminalTest, KeysDriveTheScreenAndQuitAsks) {
  ASSERT_TRUE(paneShows("Sync Organizations (3 total)")) << pane();
  // The digit opens the interval editor with itself as the first character, and the d is appended;
  // the underscore is part of the expected prompt.
  keys("7 d");
  ASSERT_TRUE(paneShows("Editing interval: 7d_")) << pane();
  keys("Enter");
  ASSERT_TRUE(paneShows("7d         Never")) << pane();
  // The edited interval is still unapplied, so q asks first. Escape returns to the list with the
  // change kept, as the "1 modified" header shows.
  keys("q");
  ASSERT_TRUE(paneShows("You have unsaved changes.")) << pane();
  keys("Escape");
  ASSERT_TRUE(paneShows("Sync Organizations (3 total, 1 modified)")) << pane();
  // ctrl+c arrives as a key in raw mode and quits without asking.
  keys("C-c");
  ASSERT_TRUE(paneShows("EXIT=0")) << pane();
}

// The real sync Service behind the screen, as `manage` builds it: the test
// database and a fake CESAR2 peer.
class ManageTerminalDBTest : public sync::testing::SyncTest {
 protected:
  void SetUp() override {
    // Checked before the database fixture is set up, as the tests here cannot run without tmux.
    KORVANE_REQUIRE_TOOL("tmux");
    SyncTest::SetUp();
  }

  TmuxSession session_;
};

TEST_F(ManageTerminalDBTest, EditsAndSyncsReachTheDatabase) {
  Track(46, "Alfa Nät", true, 24);
  Track(47, "Malmö Stadsnät", false, 720);
  ServeEmpty(46);
  // Both variables are needed: with only one of them the driver falls back to its in-memory
  // service. The total of 2 below, not 3, confirms that the real one is running.
  ASSERT_TRUE(session_.Start(kDriver, {"KORVANE_TUI_DSN=" + testsupport::TestDatabase().ConnectionString(),
                                       "KORVANE_TUI_CESAR2_URL=" + fake_.Settings().BaseURL}));
  ASSERT_TRUE(session_.Shows("Sync Organizations (2 total)")) << session_.Pane();
  EXPECT_TRUE(session_.Shows(" cesar2   47       Malmö Stadsnät                   [ ] No     30d")) << session_.Pane();

  // c opens the confirmation list; the edit is applied by the y that follows.
  session_.Keys("j Space c");
  ASSERT_TRUE(session_.Shows("  Malmö Stadsnät (47): Enabled No -> Yes")) << session_.Pane();
  session_.Keys("y");
  ASSERT_TRUE(session_.Shows("Changes applied successfully")) << session_.Pane();
  // Read from the database, not the screen, and only after the success message, so the write has
  // finished by then.
  EXPECT_TRUE(Row(47).SyncEnabled);

  // k goes back up to 46, the organisation for which ServeEmpty prepared the peer.
  session_.Keys("k s");
  ASSERT_TRUE(session_.Shows("[done]")) << session_.Pane();
  EXPECT_TRUE(Row(46).LastSyncedAt.has_value());
  // The sync's log lines stay off the screen.
  EXPECT_EQ(session_.Pane().find("Organization sync completed"), std::string::npos);

  ASSERT_EQ(kill(session_.ProgramPid(), SIGTERM), 0);
  ASSERT_TRUE(session_.Shows("EXIT=0")) << session_.Pane();
  EXPECT_EQ(session_.Pane().find("Sync Organizations"), std::string::npos);
}

// This binary again, with a PATH where no tmux can be found: the terminal tests are
// skipped on a developer's machine and fail under CI.
TEST(ManageTerminalToolTest, WithoutTmuxTheTestsAreSkippedOutsideCIAndFailUnderIt) {
  std::map<std::string, std::string> inherited;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) inherited[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removed so that the "no CI" case is truly unset even when this suite itself runs under CI.
  inherited.erase("CI");
  inherited["PATH"] = "/nonexistent";
  struct Case {
    const char* name;
    std::optional<std::string> ci;
    int want;
  };
  const Case cases[] = {
      {"no CI", std::nullopt, 0},
      {"CI=false", "false", 0},
      {"CI=true", "true", 1},
  };
  // The link resolves to the path of the running test binary, so the child contains the same
  // tests.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = inherited;
    if (c.ci) env["CI"] = *c.ci;
    // The process id and the case's value keep outputs apart, between parallel runs as well as
    // between cases.
    const std::string out = (std::filesystem::temp_directory_path() /
                             fmt::format("korvane-tui-tool-{}-{}.out", ::getpid(), c.ci.value_or("unset")))
                                .string();
    // The filter selects a single test that requires tmux and leaves this one out, so the child
    // does not start children of its own.
    testsupport::ChildProcess child(self, {"--gtest_filter=ManageTerminalTest.SigtermEndsNormallyAndRestoresTheScreen"},
                                    env, out);
    // GoogleTest exits with 0 for a skipped test as for a passed one, so the message checked next
    // is what proves that the tool check was reached.
    EXPECT_EQ(child.Wait(std::chrono::minutes(2)), c.want) << child.Out();
    EXPECT_NE(child.Out().find("tmux is not installed"), std::string::npos) << child.Out();
  }
}

}  // namespace
}  // namespace korvane::tui
