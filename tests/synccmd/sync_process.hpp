#pragma once
// The built korvane-sync as a child process: arguments and a whole environment
// of the test's choosing, standard output and standard error captured apart,
// signals, and its exit status.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.hpp"

namespace korvane::synccmd::testing {

using Env = std::map<std::string, std::string>;

class SyncProcess {
 public:
  // Starts the program at once, with nothing on standard input.
  SyncProcess(const std::vector<std::string>& args, const Env& env);
  // The program, if it still runs, is killed with the object; the captured
  // output is removed.

  void Signal(int sig) const { child_.Signal(sig); }
  // The exit status (128 + signal when killed), or nothing when it still runs
  // after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    return child_.Wait(timeout);
  }
  std::string Out() const { return child_.Out(); }
  std::string Err() const { return child_.Err(); }
  // Polls standard output for a log line with this message.
  bool WaitForLog(const std::string& message, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  SyncProcess(const std::vector<std::string>& args, const Env& env, const std::string& stem);

  testsupport::ChildProcess child_;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end.
Outcome RunSync(const std::vector<std::string>& args, const Env& env);

// The JSON log lines of an output (other lines are skipped).
std::vector<nlohmann::json> LogLines(const std::string& out);
// The first log line with this message; a null value when there is none.
nlohmann::json FindLog(const std::string& out, const std::string& message);

// PATH, development mode, Telia off, this binary's test database, and CESAR2 at
// `cesar2_url` (user "korvane", password "secret").
Env BaseEnv(const std::string& cesar2_url);

// A file of this binary's own under /tmp with `content`; removed at exit.
std::string TempFile(const std::string& name, const std::string& content);

}  // namespace korvane::synccmd::testing
