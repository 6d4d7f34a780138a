#pragma once
// The built `middleware` program as a child process: its environment, its output
// in a file the test reads as it grows, signals and the exit status.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.hpp"

namespace korvane::server::testing {

class MiddlewareProcess {
 public:
  explicit MiddlewareProcess(std::map<std::string, std::string> env);

  void Signal(int sig) const { child_.Signal(sig); }
  // The exit status once the process ended within `timeout`, else nullopt.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) { return child_.Wait(timeout); }
  bool Running() { return child_.Running(); }

  // Everything written so far (standard output and error).
  std::string Output() const { return child_.Out(); }
  // The JSON log lines so far, in order.
  std::vector<nlohmann::json> LogLines() const;
  // Polls until a log line with this message appears.
  bool WaitForLog(const std::string& message, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Polls until the output contains `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // The messages of the log lines, in order.
  std::vector<std::string> Messages() const;

 private:
  testsupport::ChildProcess child_;
};

// The messages in `want` appear in this order among `got` (others may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& got, const std::vector<std::string>& want);

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();

// The environment of a middleware on this binary's database and the local Redis,
// listening on `port`, with the Telia backend off.
std::map<std::string, std::string> BaseEnvironment(int port);

}  // namespace korvane::server::testing
