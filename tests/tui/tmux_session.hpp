#pragma once
// A program in a real terminal for the manager's tests: tmux runs it in a
// detached session of 120x40 with 256 colours (private socket and folder); the
// test types keys, reads the pane and signals the program. A shell around it
// prints "BEFORE-MANAGER" first and "EXIT=<status>" after, so the pane shows
// whether the screen was restored and how the program ended.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::tui::testing {

class TmuxSession {
 public:
  TmuxSession() = default;
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  // Ends the session and removes its folder.
  ~TmuxSession();

  // Starts `command` (program and arguments) with these extra environment
  // settings ("NAME=value") besides LANG=C.UTF-8. `{dir}` in an argument stands for
  // the session's own folder.
  ::testing::AssertionResult Start(const std::vector<std::string>& command, const std::vector<std::string>& env = {});

  // The pane's text; with escapes, its colours too.
  std::string Pane(bool escapes = false);
  // Polls the pane for `text`.
  bool Shows(const std::string& text, bool escapes = false);
  void Keys(const std::string& keys);
  // The program's process id (the shell's child), once it runs.
  pid_t ProgramPid();

 private:
  int tmux(const std::string& args);

  std::filesystem::path dir_;
  std::string socket_;
  bool started_ = false;
};

}  // namespace korvane::tui::testing
