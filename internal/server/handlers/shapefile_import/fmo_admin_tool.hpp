#pragma once
// Running the shapefile import tool as a child process: no shell, its own process
// group, its standard output and error captured together (only the last part
// kept), and ended as a group when its time is up or the client has gone: SIGTERM
// first, so the tool can mark its batch failed, then SIGKILL after a grace period.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvane::handlers {

struct ToolCommand {
  std::string program;
  std::vector<std::string> args;  // after the program name
  std::string dir;
  std::vector<std::string> env;  // "NAME=value", the whole environment
};

struct ToolLimits {
  std::chrono::steady_clock::time_point deadline;
  std::chrono::nanoseconds grace = std::chrono::seconds(5);
  std::size_t max_output = 64 * 1024;
  // Asked now and then while the tool runs; true ends it. May be empty.
  std::function<bool()> abandoned;
};

struct ToolRun {
  // Empty on success (exit status 0); otherwise why it failed: "exit status N",
  // "signal: <name>", "time limit reached", "client went away", or a start failure.
  std::string error;
  // The last max_output bytes of what the tool printed.
  std::string output;
  // True when the tool was ended here (time limit, client gone) rather than
  // exiting on its own: it may have died before it could record its failure.
  bool ended = false;
};

// Starts the tool and waits until it has exited and been reaped (blocking).
ToolRun RunTool(const ToolCommand& command, const ToolLimits& limits);

}  // namespace korvane::handlers
