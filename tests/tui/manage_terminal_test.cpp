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

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/poll.hpp"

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

class ManageTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "tmux is not installed";
    }
    char tmpl[] = "/tmp/korvane-tui-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    socket_ = (dir_ / "tmux.sock").string();
    pidfile_ = (dir_ / "driver.pid").string();
    const fs::path conf = dir_ / "tmux.conf";
    std::ofstream(conf) << "set -g default-terminal tmux-256color\nset -g history-limit 100\n";
    const std::string driver = TUI_MANAGE_DRIVER;
    const std::string script = fmt::format("echo BEFORE-MANAGER; {} {}; echo EXIT=$?; exec sleep 3600",
                                           shellQuote(driver), shellQuote(pidfile_));
    ASSERT_EQ(tmux(fmt::format("-f {} new-session -d -x 120 -y 40 -e LANG=C.UTF-8 {}", shellQuote(conf.string()),
                               shellQuote("sh -c " + shellQuote(script)))),
              0);
    started_ = true;
  }

  void TearDown() override {
    if (started_) tmux("kill-server");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  int tmux(const std::string& args) {
    return std::system(fmt::format("tmux -S {} {} >/dev/null 2>&1", shellQuote(socket_), args).c_str());
  }

  // The pane's text; with escapes, its colours too.
  std::string pane(bool escapes = false) {
    return capture(fmt::format("tmux -S {} capture-pane -p {} -t 0 2>/dev/null", shellQuote(socket_),
                               escapes ? "-e" : ""));
  }

  bool paneShows(const std::string& text, bool escapes = false) {
    return testsupport::Eventually([&] { return pane(escapes).find(text) != std::string::npos; });
  }

  void keys(const std::string& k) { ASSERT_EQ(tmux("send-keys -t 0 " + k), 0); }

  pid_t driverPid() {
    pid_t pid = 0;
    EXPECT_TRUE(testsupport::Eventually([&] {
      std::ifstream in(pidfile_);
      return static_cast<bool>(in >> pid) && pid > 0;
    }));
    return pid;
  }

  fs::path dir_;
  std::string socket_;
  std::string pidfile_;
  bool started_ = false;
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

}  // namespace
}  // namespace korvane::tui
