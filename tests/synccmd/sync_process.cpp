/*
 * Starts the sync binary as a child for the tests, sends its two output streams to files of that
 * run and reads the JSON log lines back. RunSync is the blocking path: construct, wait, then
 * collect both streams into an Outcome. A test that must act while the child runs holds a
 * SyncProcess and calls WaitForLog, which reads the output anew at each poll and searches it
 * through LogLines and FindLog. The process id and a shared run counter keep the file names of
 * different test binaries and runs apart.
 */
#include "tests/synccmd/sync_process.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::synccmd::testing {
namespace {

int& runs() {
  static int counter = 0;
  return counter;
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
// Built on first use and destroyed at normal exit, which is when the files are unlinked; an abort
// leaves them in /tmp.
TempFiles& tempFiles() {
  static TempFiles files;
  return files;
}

}  // namespace

SyncProcess::SyncProcess(const std::vector<std::string>& args, const Env& env)
    : SyncProcess(args, env, tempPath("run" + std::to_string(++runs()))) {}

// Takes a finished stem because the counter must advance once per run: "run1" has to name both the
// .out and the .err file.
SyncProcess::SyncProcess(const std::vector<std::string>& args, const Env& env, const std::string& stem)
    : child_(KORVANE_SYNC_BINARY, args, env, stem + ".out", stem + ".err") {}

bool SyncProcess::WaitForLog(const std::string& message, std::chrono::milliseconds timeout) const {
  return testsupport::Eventually([&] { return !FindLog(Out(), message).is_null(); }, timeout);
}

Outcome RunSync(const std::vector<std::string>& args, const Env& env) {
  SyncProcess p(args, env);
  // Waiting comes first so that both streams are complete when read. A child still running after
  // the default timeout gives status -1.
  const auto status = p.Wait();
  return Outcome{.status = status.value_or(-1), .out = p.Out(), .err = p.Err()};
}

std::vector<nlohmann::json> LogLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a half-written last line seen while polling is discarded instead of
    // throwing.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object()) lines.push_back(std::move(j));
  }
  return lines;
}

nlohmann::json FindLog(const std::string& out, const std::string& message) {
  for (auto& j : LogLines(out)) {
    // A line without the key compares as an empty message.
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
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // path is returned.
  std::ofstream(path, std::ios::binary) << content;
  tempFiles().paths.push_back(path);
  return path;
}

}  // namespace korvane::synccmd::testing
