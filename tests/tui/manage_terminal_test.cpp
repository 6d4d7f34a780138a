// The manager in a real terminal: tmux runs the driver in a detached session of
// 120x40 with 256 colours; the test types keys, reads the pane and signals the
// process. A shell around the driver prints a line before it and the exit status
// after it, so the pane shows whether the screen was restored.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/sync/service.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"
#include "tests/sync/sync_fixture.hpp"

namespace korvane::tui {
namespace {

namespace fs = std::filesystem;

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command; its standard output.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The driver in a tmux session of its own (private socket and folder), removed
// with everything in it when destroyed.
class TmuxSession {
 public:
  TmuxSession() = default;
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  ~TmuxSession() {
    if (started_) tmux("kill-server");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  static bool Available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  // Starts the driver with these extra environment settings ("NAME=value").
  ::testing::AssertionResult Start(const std::vector<std::string>& env = {}) {
    char tmpl[] = "/tmp/korvane-tui-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return ::testing::AssertionFailure() << "mkdtemp failed";
    dir_ = tmpl;
    socket_ = (dir_ / "tmux.sock").string();
    pidfile_ = (dir_ / "driver.pid").string();
    const fs::path conf = dir_ / "tmux.conf";
    std::ofstream(conf) << "set -g default-terminal tmux-256color\nset -g history-limit 100\n";
    const std::string script = fmt::format("echo BEFORE-MANAGER; {} {}; echo EXIT=$?; exec sleep 3600",
                                           shellQuote(TUI_MANAGE_DRIVER), shellQuote(pidfile_));
    std::string env_flags = "-e LANG=C.UTF-8";
    for (const auto& e : env) env_flags += " -e " + shellQuote(e);
    if (tmux(fmt::format("-f {} new-session -d -x 120 -y 40 {} {}", shellQuote(conf.string()), env_flags,
                         shellQuote("sh -c " + shellQuote(script)))) != 0) {
      return ::testing::AssertionFailure() << "tmux did not start";
    }
    started_ = true;
    return ::testing::AssertionSuccess();
  }

  // The pane's text; with escapes, its colours too.
  std::string Pane(bool escapes = false) {
    return capture(fmt::format("tmux -S {} capture-pane -p {} -t 0 2>/dev/null", shellQuote(socket_),
                               escapes ? "-e" : ""));
  }

  bool Shows(const std::string& text, bool escapes = false) {
    return testsupport::Eventually([&] { return Pane(escapes).find(text) != std::string::npos; });
  }

  void Keys(const std::string& k) { ASSERT_EQ(tmux("send-keys -t 0 " + k), 0); }

  pid_t DriverPid() {
    pid_t pid = 0;
    EXPECT_TRUE(testsupport::Eventually([&] {
      std::ifstream in(pidfile_);
      return static_cast<bool>(in >> pid) && pid > 0;
    }));
    return pid;
  }

 private:
  int tmux(const std::string& args) {
    return std::system(fmt::format("tmux -S {} {} >/dev/null 2>&1", shellQuote(socket_), args).c_str());
  }

  fs::path dir_;
  std::string socket_;
  std::string pidfile_;
  bool started_ = false;
};

class ManageTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(session_.Start());
  }

  std::string pane(bool escapes = false) { return session_.Pane(escapes); }
  bool paneShows(const std::string& text, bool escapes = false) { return session_.Shows(text, escapes); }
  void keys(const std::string& k) { session_.Keys(k); }
  pid_t driverPid() { return session_.DriverPid(); }

  TmuxSession session_;
};

TEST_F(ManageTerminalTest, SigtermEndsNormallyAndRestoresTheScreen) {
  ASSERT_TRUE(paneShows("Sync Organizations (3 total)")) << pane();
  EXPECT_TRUE(paneShows(" cesar2   47       Malmö Stadsnät                   [ ] No     30d")) << pane();
  keys("j Space");
  ASSERT_TRUE(paneShows("Sync Organizations (3 total, 1 modified)")) << pane();
  // The dirty mark in colour 214 of the 256-colour palette, on the cursor row's
  // background 236.
  const std::regex mark(R"(38;5;214m(\x1b\[[0-9;]*m)*\*(\x1b\[[0-9;]*m)*cesar2   47)");
  EXPECT_TRUE(testsupport::Eventually([&] { return std::regex_search(pane(true), mark); })) << pane(true);
  EXPECT_NE(pane(true).find("48;5;236m"), std::string::npos);
  keys("s");
  ASSERT_TRUE(paneShows("[done]")) << pane();
  EXPECT_EQ(pane().find("LOGGED-DURING-SYNC"), std::string::npos);

  ASSERT_EQ(kill(driverPid(), SIGTERM), 0);
  ASSERT_TRUE(paneShows("EXIT=0")) << pane();
  const std::string after = pane();
  EXPECT_NE(after.find("BEFORE-MANAGER"), std::string::npos) << after;
  EXPECT_EQ(after.find("Sync Organizations"), std::string::npos) << after;
  EXPECT_EQ(after.find("LOGGED-DURING-SYNC"), std::string::npos) << after;
}

TEST_F(ManageTerminalTest, SigintEndsWithAnInterruptionError) {
  ASSERT_TRUE(paneShows("Sync Organizations (3 total)")) << pane();
  ASSERT_EQ(kill(driverPid(), SIGINT), 0);
  ASSERT_TRUE(paneShows("EXIT=1")) << pane();
  const std::string after = pane();
  EXPECT_NE(after.find("TUI error: program was interrupted"), std::string::npos) << after;
  EXPECT_EQ(after.find("Sync Organizations"), std::string::npos) << after;
}

TEST_F(ManageTerminalTest, KeysDriveTheScreenAndQuitAsks) {
  ASSERT_TRUE(paneShows("Sync Organizations (3 total)")) << pane();
  keys("7 d");
  ASSERT_TRUE(paneShows("Editing interval: 7d_")) << pane();
  keys("Enter");
  ASSERT_TRUE(paneShows("7d         Never")) << pane();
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
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    SyncTest::SetUp();
  }

  TmuxSession session_;
};

TEST_F(ManageTerminalDBTest, EditsAndSyncsReachTheDatabase) {
  Track(46, "Alfa Nät", true, 24);
  Track(47, "Malmö Stadsnät", false, 720);
  ServeEmpty(46);
  ASSERT_TRUE(session_.Start({"KORVANE_TUI_DSN=" + testsupport::TestDatabase().ConnectionString(),
                              "KORVANE_TUI_CESAR2_URL=" + fake_.Settings().BaseURL}));
  ASSERT_TRUE(session_.Shows("Sync Organizations (2 total)")) << session_.Pane();
  EXPECT_TRUE(session_.Shows(" cesar2   47       Malmö Stadsnät                   [ ] No     30d")) << session_.Pane();

  session_.Keys("j Space c");
  ASSERT_TRUE(session_.Shows("  Malmö Stadsnät (47): Enabled No -> Yes")) << session_.Pane();
  session_.Keys("y");
  ASSERT_TRUE(session_.Shows("Changes applied successfully")) << session_.Pane();
  EXPECT_TRUE(Row(47).SyncEnabled);

  session_.Keys("k s");
  ASSERT_TRUE(session_.Shows("[done]")) << session_.Pane();
  EXPECT_TRUE(Row(46).LastSyncedAt.has_value());
  // The sync's log lines stay off the screen.
  EXPECT_EQ(session_.Pane().find("Organization sync completed"), std::string::npos);

  ASSERT_EQ(kill(session_.DriverPid(), SIGTERM), 0);
  ASSERT_TRUE(session_.Shows("EXIT=0")) << session_.Pane();
  EXPECT_EQ(session_.Pane().find("Sync Organizations"), std::string::npos);
}

}  // namespace
}  // namespace korvane::tui
