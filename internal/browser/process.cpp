#include "internal/browser/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "internal/core/text.hpp"

extern char** environ;

namespace korvane::browser {
namespace {

// How long Stop() waits for killed group members to disappear.
constexpr auto kGroupExitWait = std::chrono::seconds(3);
constexpr auto kPollStep = std::chrono::milliseconds(5);

core::Error sysError(std::string_view what) { return core::Errorf("{}: {}", what, std::strerror(errno)); }

// The executable's path: as given when it holds a "/", else the first match in PATH.
core::Result<std::string> resolveExecutable(const std::string& name) {
  if (name.empty()) {
    return core::Fail(core::Error("no browser executable given"));
  }
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    // An empty entry is the current directory.
    std::string candidate(dirs.substr(0, colon));
    if (candidate.empty()) {
      candidate.push_back('.');
    }
    candidate.push_back('/');
    candidate.append(name);
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return core::Fail(core::Errorf("browser executable {} not found in PATH", core::Quote(name)));
}

// Environment entries minus the dropped and the replaced names, plus the set ones.
std::vector<std::string> childEnvironment(const ProcessOptions& options) {
  std::vector<std::string> drop = options.drop_env;
  for (const auto& entry : options.set_env) drop.push_back(entry.substr(0, entry.find('=')));
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& d : drop) {
      if (name == d) {
        dropped = true;
        break;
      }
    }
    if (!dropped) out.emplace_back(entry);
  }
  out.insert(out.end(), options.set_env.begin(), options.set_env.end());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A copy of `fd` at 10 or above, close-on-exec, so that the child's dup2 onto 3 and 4
// can never overwrite a source it still needs.
core::Result<UniqueFD> highCopy(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (copy < 0) {
    return core::Fail(sysError("duplicate pipe"));
  }
  return UniqueFD(copy);
}

}  // namespace

core::Result<std::unique_ptr<Process>> Process::Start(const ProcessOptions& options) {
  auto exe = resolveExecutable(options.executable);
  if (!exe) return core::Fail(exe.error());

  int command_pipe[2];
  int reply_pipe[2];
  if (::pipe2(command_pipe, O_CLOEXEC) != 0) return core::Fail(sysError("command pipe"));
  UniqueFD command_read(command_pipe[0]);
  UniqueFD command_write(command_pipe[1]);
  if (::pipe2(reply_pipe, O_CLOEXEC) != 0) return core::Fail(sysError("reply pipe"));
  UniqueFD reply_read(reply_pipe[0]);
  UniqueFD reply_write(reply_pipe[1]);
  auto child_in = highCopy(command_read.Get());
  if (!child_in) return core::Fail(child_in.error());
  auto child_out = highCopy(reply_write.Get());
  if (!child_out) return core::Fail(child_out.error());
  command_read.Reset();
  reply_write.Reset();
  UniqueFD dev_null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!dev_null.Valid()) return core::Fail(sysError("open /dev/null"));

  // Everything the child needs is prepared before fork: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argv_text;
  argv_text.push_back(*exe);
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  auto env_text = childEnvironment(options);
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);
  const int in_fd = child_in->Get();
  const int out_fd = child_out->Get();
  const int null_fd = dev_null.Get();
  const bool pass_output = options.pass_output;

  const pid_t pid = ::fork();
  if (pid < 0) {
    return core::Fail(sysError("fork"));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    // Signals blocked by the parent's thread stay blocked across exec otherwise.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(null_fd, 0);
    if (pass_output) {
      ::dup2(2, 1);
    } else {
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    if (::dup2(in_fd, 3) < 0 || ::dup2(out_fd, 4) < 0) {
      ::_exit(127);
    }
    // Sockets and files of the parent that were opened without close-on-exec stay
    // out of the browser.
    ::syscall(SYS_close_range, 5U, ~0U, 0U);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Also from this side, so the group exists before anyone signals it.
  ::setpgid(pid, pid);

  auto process = std::unique_ptr<Process>(new Process());
  process->pid_ = pid;
  process->command_fd_ = std::move(command_write);
  process->reply_fd_ = std::move(reply_read);
  return process;
}

Process::~Process() { Stop(); }

void Process::Stop(std::optional<std::chrono::steady_clock::time_point> wait_until) {
  if (pid_ <= 0 || reaped_) {
    return;
  }
  // The leader is not reaped yet, so the group id is still ours to signal.
  ::kill(-pid_, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + kGroupExitWait;
  if (wait_until && *wait_until < deadline) {
    deadline = *wait_until;
  }
  while (LiveGroupMembers(pid_) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollStep);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

int LiveGroupMembers(pid_t pgid) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp == pgid && state != 'Z' && state != 'X') ++count;
  }
  return count;
}

}  // namespace korvane::browser
