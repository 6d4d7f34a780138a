#pragma once
// The browser as a child process: started in a process group of its own, with the
// DevTools pipe on its descriptors 3 (commands in) and 4 (replies and events out),
// and ended together with every helper process it forked.
//
// Chromium forks zygotes, renderers and utility processes; they all stay in the
// group the browser was started in, so ending the group ends them all. The group is
// killed while the browser itself is not yet reaped: until then its pid, which is the
// group's id, cannot be handed to an unrelated process.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/browser/unique_fd.hpp"
#include "internal/core/error.hpp"

namespace korvane::browser {

struct ProcessOptions {
  // A path, or a name looked up in PATH.
  std::string executable;
  // Arguments after the program name.
  std::vector<std::string> args;
  // True: the program's standard output and error go to our standard error.
  // False: both are discarded, so its chatter can never fill a pipe and stall it.
  bool pass_output = false;
  // Environment variables removed from what the program inherits.
  std::vector<std::string> drop_env;
  // "NAME=value" entries set in place of inherited ones.
  std::vector<std::string> set_env;
};

class Process {
 public:
  // Forks and executes the program. A program that cannot be executed shows up as a
  // process that exits at once with status 127 (its pipe closes).
  [[nodiscard]] static core::Result<std::unique_ptr<Process>> Start(const ProcessOptions& options);

  // Stop().
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // Our end of the command pipe (the program reads it as descriptor 3) and of the
  // reply pipe (descriptor 4). Taken once, by the connection.
  UniqueFD TakeCommandFD() { return std::move(command_fd_); }
  UniqueFD TakeReplyFD() { return std::move(reply_fd_); }

  // Kills the whole process group, waits (at most 3 s, and not past `wait_until`)
  // until no member is left running, then reaps the program. Idempotent; safe after
  // the program exited on its own.
  void Stop(std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt);

 private:
  Process() = default;

  pid_t pid_ = -1;
  bool reaped_ = false;
  UniqueFD command_fd_;
  UniqueFD reply_fd_;
};

// Processes of group `pgid` that are still running (zombies, which hold nothing but
// a table slot until their new parent collects them, are not counted).
int LiveGroupMembers(pid_t pgid);

}  // namespace korvane::browser
