/*
 * Runs a program inside a tmux server of its own and works it through the tmux command line. Start
 * creates the folder, the configuration and the session; it has to succeed first, because the
 * other methods reach the server through the socket path it sets. Keys go in through one tmux
 * command and the pane's text comes back through another. Commands pass through a shell, so paths
 * and arguments are quoted on the way.
 */
#include "tests/tui/tmux_session.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "tests/support/poll.hpp"

namespace korvane::tui::testing {
namespace {

namespace fs = std::filesystem;

// Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an escaped
// quote and opens them again: it's becomes 'it'\''s'.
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
  // A command that can't be started gives an empty string, just like one that prints nothing.
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string replaceDir(std::string arg, const std::string& dir) {
  const std::string mark = "{dir}";
  // The search goes on behind the inserted path, so a path that itself contained the mark could
  // not cause an endless loop.
  for (auto at = arg.find(mark); at != std::string::npos; at = arg.find(mark, at + dir.size())) {
    arg.replace(at, mark.size(), dir);
  }
  return arg;
}

}  // namespace

TmuxSession::~TmuxSession() {
  // The server goes first, while the socket needed to reach it still exists in the folder.
  if (started_) tmux("kill-server");
  if (!dir_.empty()) fs::remove_all(dir_);
}

::testing::AssertionResult TmuxSession::Start(const std::vector<std::string>& command,
                                              const std::vector<std::string>& env) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array.
  char tmpl[] = "/tmp/korvane-tui-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return ::testing::AssertionFailure() << "mkdtemp failed";
  dir_ = tmpl;
  socket_ = (dir_ / "tmux.sock").string();
  const fs::path conf = dir_ / "tmux.conf";
  std::ofstream(conf) << "set -g default-terminal tmux-256color\nset -g history-limit 100\n";
  std::string words;
  for (const auto& arg : command) words += " " + shellQuote(replaceDir(arg, dir_.string()));
  // The status is printed directly after the program, before another command can change it. The
  // sleep then keeps the pane alive so that its last screen can still be read.
  const std::string script = fmt::format("echo BEFORE-MANAGER;{}; echo EXIT=$?; exec sleep 3600", words);
  std::string env_flags = "-e LANG=C.UTF-8";
  for (const auto& e : env) env_flags += " -e " + shellQuote(e);
  // The script is quoted twice: one layer is removed by the shell that starts tmux, the other by
  // the shell in which tmux runs the command.
  if (tmux(fmt::format("-f {} new-session -d -x 120 -y 40 {} {}", shellQuote(conf.string()), env_flags,
                       shellQuote("sh -c " + shellQuote(script)))) != 0) {
    return ::testing::AssertionFailure() << "tmux did not start";
  }
  started_ = true;
  return ::testing::AssertionSuccess();
}

std::string TmuxSession::Pane(bool escapes) {
  return capture(
      fmt::format("tmux -S {} capture-pane -p {} -t 0 2>/dev/null", shellQuote(socket_), escapes ? "-e" : ""));
}

bool TmuxSession::Shows(const std::string& text, bool escapes) {
  return testsupport::Eventually([&] { return Pane(escapes).find(text) != std::string::npos; });
}

// The keys are not quoted, so "j j Enter" reaches tmux as three keys; a character special to the
// shell must be quoted by the caller.
void TmuxSession::Keys(const std::string& keys) { ASSERT_EQ(tmux("send-keys -t 0 " + keys), 0); }

pid_t TmuxSession::ProgramPid() {
  const std::string pane_pid =
      capture(fmt::format("tmux -S {} display-message -p -t 0 '#{{pane_pid}}'", shellQuote(socket_)));
  // Down from the pane's process through the shells to the first process that
  // is not one.
  pid_t pid = 0;
  EXPECT_TRUE(testsupport::Eventually([&] {
    pid_t at = std::atoi(pane_pid.c_str());
    while (at > 0) {
      std::ifstream children(fmt::format("/proc/{}/task/{}/children", at, at));
      pid_t child = 0;
      // No child yet means that the shell has not started the program, so the next poll walks down
      // again from the pane's process.
      if (!(children >> child)) return false;
      std::ifstream comm_file(fmt::format("/proc/{}/comm", child));
      std::string comm;
      comm_file >> comm;
      if (comm != "sh") {
        pid = child;
        return true;
      }
      at = child;
    }
    return false;
  }));
  // Still 0 when no program was found in time.
  return pid;
}

int TmuxSession::tmux(const std::string& args) {
  return std::system(fmt::format("tmux -S {} {} >/dev/null 2>&1", shellQuote(socket_), args).c_str());
}

}  // namespace korvane::tui::testing
