#include "internal/server/handlers/shapefile_import/fmo_admin_tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

namespace korvane::handlers {
namespace {

using Clock = std::chrono::steady_clock;

// How often a running tool is checked against its deadline and the client.
constexpr int kPollMillis = 100;

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Keeps the last `cap` bytes appended.
void appendCapped(std::string& out, const char* data, std::size_t n, std::size_t cap) {
  out.append(data, n);
  if (out.size() > cap) out.erase(0, out.size() - cap);
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return fmt::format("signal: {}", name != nullptr ? name : std::to_string(WTERMSIG(status)));
  }
  return "unknown exit";
}

// A started tool: its process, leader of a group of its own, and the read end of
// the pipe that carries its standard output and error.
struct Child {
  pid_t pid;
  int read_fd;
};

// Reads one piece of the tool's output into `run`; false once the pipe is done.
bool readOutput(int read_fd, char* buf, std::size_t size, const ToolLimits& limits, ToolRun& run) {
  const ssize_t n = ::read(read_fd, buf, size);
  if (n > 0) {
    appendCapped(run.output, buf, static_cast<std::size_t>(n), limits.max_output);
    return true;
  }
  return !(n == 0 || errno != EINTR);
}

// Forks and executes the tool; on failure nullopt, with `run.error` saying why.
std::optional<Child> startTool(const ToolCommand& command, ToolRun& run) {
  if (::access(command.program.c_str(), X_OK) != 0) {
    run.error = fmt::format("fork/exec {}: {}", command.program, std::strerror(errno));
    return std::nullopt;
  }
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) {
    run.error = fmt::format("pipe: {}", std::strerror(errno));
    return std::nullopt;
  }
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  // Everything the child needs is made before fork: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argv_text{command.program};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_text = command.env;
  auto argv = pointers(argv_text);
  auto envp = pointers(env_text);
  const char* dir = command.dir.c_str();
  const int out_fd = pipefd[1];

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // The server's signal thread keeps signals blocked; the tool must get them.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (null_fd >= 0) ::dup2(null_fd, 0);
    if (::dup2(out_fd, 1) < 0 || ::dup2(out_fd, 2) < 0 || ::chdir(dir) != 0) {
      ::_exit(127);
    }
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  if (null_fd >= 0) ::close(null_fd);
  const int read_fd = pipefd[0];
  if (pid < 0) {
    run.error = fmt::format("fork: {}", std::strerror(errno));
    ::close(read_fd);
    return std::nullopt;
  }
  // Also from this side, so the group exists before it is signalled.
  ::setpgid(pid, pid);
  return Child{pid, read_fd};
}

// Collects the tool's output until it has exited (not reaped yet), ending it when
// its time is up or the client has gone: SIGTERM, then SIGKILL after the grace.
// Why it was ended, or empty when it exited on its own; `pipe_open` ends false
// once its output is done.
std::string watchTool(const Child& child, const ToolLimits& limits, ToolRun& run, bool& pipe_open) {
  std::string ended_by;
  Clock::time_point kill_at = Clock::time_point::max();
  char buf[16 * 1024];
  for (;;) {
    if (pipe_open) {
      pollfd p{child.read_fd, POLLIN, 0};
      if (::poll(&p, 1, kPollMillis) > 0) {
        pipe_open = readOutput(child.read_fd, buf, sizeof buf, limits, run);
      }
    } else {
      ::usleep(kPollMillis * 1000);
    }
    // Exited, but not reaped yet: the group id stays ours until then.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid) {
      return ended_by;
    }
    const auto now = Clock::now();
    if (ended_by.empty()) {
      if (now >= limits.deadline) {
        ended_by = "time limit reached";
      } else if (limits.abandoned && limits.abandoned()) {
        ended_by = "client went away";
      }
      if (!ended_by.empty()) {
        ::kill(-child.pid, SIGTERM);
        kill_at = now + limits.grace;
      }
    } else if (now >= kill_at) {
      ::kill(-child.pid, SIGKILL);
      kill_at = Clock::time_point::max();
    }
  }
}

// Ends what the tool left behind, takes what it printed just before it ended,
// reaps it and records how it ended.
void finishTool(const Child& child, const ToolLimits& limits, bool pipe_open, const std::string& ended_by,
                ToolRun& run) {
  ::kill(-child.pid, SIGKILL);
  char buf[16 * 1024];
  while (pipe_open) {
    pollfd p{child.read_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::read(child.read_fd, buf, sizeof buf);
    if (n <= 0) break;
    appendCapped(run.output, buf, static_cast<std::size_t>(n), limits.max_output);
  }
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(child.read_fd);
  if (!ended_by.empty()) {
    run.ended = true;
    run.error = fmt::format("{} ({})", ended_by, describeStatus(status));
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    run.error = describeStatus(status);
  }
}

}  // namespace

ToolRun RunTool(const ToolCommand& command, const ToolLimits& limits) {
  ToolRun run;
  const std::optional<Child> child = startTool(command, run);
  if (!child) {
    return run;
  }
  bool pipe_open = true;
  const std::string ended_by = watchTool(*child, limits, run, pipe_open);
  finishTool(*child, limits, pipe_open, ended_by, run);
  return run;
}

}  // namespace korvane::handlers
