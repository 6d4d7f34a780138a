#pragma once
// Helpers of the Telia state tests: a pool on this binary's database, SQL run on a
// side connection, the server session a listener holds, and captured log lines.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/storage/pool/pool.hpp"
#include "tests/support/poll.hpp"

namespace korvane::telia::testing {

using testsupport::Eventually;

std::string ConnectionString();
pool::Pool& TestPool();
// A context that ends a hung test instead of hanging it.
core::Context TestContext();
// A context that has ended already: a wait under it only looks.
core::Context Ended();

// Runs `sql` on a connection of its own; the first column of the first row as
// text ("" when there is none or it is NULL).
std::string QueryValue(const std::string& sql);

// Reconnect pauses short enough for tests.
inline constexpr auto kFastMin = std::chrono::milliseconds(10);
inline constexpr auto kFastMax = std::chrono::milliseconds(50);

// The backend pid of the one session whose last statement was LISTEN on
// `channel`, waiting until there is exactly one other than `not_pid`; 0 when
// none shows up.
int ListenerPid(const std::string& channel, int not_pid = 0);
// Ends that server session.
void TerminateBackend(int pid);
// Sessions of this database (other than the asking one) that listen on `channel`.
int ListenerSessions(const std::string& channel);

// Log lines of the process logger while it lives; puts standard output back after.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace korvane::telia::testing
