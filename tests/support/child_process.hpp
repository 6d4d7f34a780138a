#pragma once
// A built program of this project as a child process: an environment of the
// test's choosing, nothing on standard input, standard output (and error, apart
// or together) in files the test reads as they grow, signals and the exit status.
// A child still running when the object goes is killed; the files are removed.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testsupport {

class ChildProcess {
 public:
  // Starts `path` with `args` at once. With an empty `err_path` standard error goes
  // to `out_path` too. Throws when the program cannot be started.
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, std::string out_path, std::string err_path = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int sig) const;
  bool Running();
  // The exit status (128 + signal when killed), or nothing when it still runs
  // after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  std::string Out() const;
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_;
  std::string err_path_;
};

}  // namespace korvane::testsupport
