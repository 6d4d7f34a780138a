#include "tests/synccmd/sync_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::synccmd::testing {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string tempPath(const std::string& name) {
  return "/tmp/korvane_synccmd_" + std::to_string(getpid()) + "_" + name;
}

// Files made by TempFile, removed when the test binary ends.
struct TempFiles {
  std::vector<std::string> paths;
  ~TempFiles() {
    for (const auto& p : paths) ::unlink(p.c_str());
  }
};
TempFiles& tempFiles() {
  static TempFiles files;
  return files;
}

}  // namespace

SyncProcess::SyncProcess(const std::vector<std::string>& args, const Env& env) {
  static int counter = 0;
  const std::string stem = tempPath("run" + std::to_string(++counter));
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";

  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string path = KORVANE_SYNC_BINARY;
  std::vector<std::string> argv_strings{path};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child starts with no signal blocked and default actions.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    throw std::runtime_error("spawn " + path);
  }
}

SyncProcess::~SyncProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  ::unlink(out_path_.c_str());
  ::unlink(err_path_.c_str());
}

void SyncProcess::Signal(int sig) const { ::kill(pid_, sig); }

bool SyncProcess::running() {
  if (status_) return false;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> SyncProcess::Wait(std::chrono::milliseconds timeout) {
  testsupport::Eventually([this] { return !running(); }, timeout);
  return status_;
}

std::string SyncProcess::Out() const { return readFile(out_path_); }
std::string SyncProcess::Err() const { return readFile(err_path_); }

bool SyncProcess::WaitForLog(const std::string& message, std::chrono::milliseconds timeout) const {
  return testsupport::Eventually([&] { return !FindLog(Out(), message).is_null(); }, timeout);
}

Outcome RunSync(const std::vector<std::string>& args, const Env& env) {
  SyncProcess p(args, env);
  const auto status = p.Wait();
  return Outcome{.status = status.value_or(-1), .out = p.Out(), .err = p.Err()};
}

std::vector<nlohmann::json> LogLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object()) lines.push_back(std::move(j));
  }
  return lines;
}

nlohmann::json FindLog(const std::string& out, const std::string& message) {
  for (auto& j : LogLines(out)) {
    if (j.value("message", "") == message) return j;
  }
  return nullptr;
}

Env BaseEnv(const std::string& cesar2_url) {
  const auto& db = testsupport::TestDatabase();
  return {
      {"PATH", "/usr/bin:/bin"},
      {"DEVELOPMENT_MODE", "true"},
      {"DB_HOST", db.host},
      {"DB_PORT", std::to_string(db.port)},
      {"DB_USER", db.user},
      {"DB_NAME", db.name},
      {"DB_SSLMODE", "disable"},
      {"TELIA_ENABLED", "false"},
      {"CESAR2_BASE_URL", cesar2_url},
      {"CESAR2_USERNAME", "korvane"},
      {"CESAR2_PASSWORD", "secret"},
  };
}

std::string TempFile(const std::string& name, const std::string& content) {
  const std::string path = tempPath(name);
  std::ofstream(path, std::ios::binary) << content;
  tempFiles().paths.push_back(path);
  return path;
}

}  // namespace korvane::synccmd::testing
