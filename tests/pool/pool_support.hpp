#pragma once
// Helpers of the pool tests: a pool on this binary's database, a side connection
// for looking at and ending the pool's server sessions, polling, and a TCP port
// that accepts connections and never answers.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/storage/pool/pool.hpp"
#include "tests/support/poll.hpp"

namespace korvane::pool::testing {

std::unique_ptr<Pool> OpenPool(int max_open, int max_idle,
                               std::chrono::nanoseconds max_lifetime = std::chrono::hours(1));
// The same on another server's database.
std::unique_ptr<Pool> OpenPoolOn(const std::string& connection_string, int max_open, int max_idle,
                                 std::chrono::nanoseconds max_lifetime = std::chrono::hours(1));

// Runs `sql` on a connection of its own and returns the first column of the first
// row as text ("" when there is none).
std::string AdminQuery(const std::string& sql);

// Ends every server session of the test database but the asking one, as a server
// restart does, and waits until they are gone.
void TerminateSessions();

// The server-side state of the session with that backend pid ("active", "idle",
// ...; "" when there is no such session).
std::string SessionState(int pid);

using testsupport::Eventually;

// A loopback TCP port whose listener takes connections into its backlog and never
// answers: a server that hangs during the start-up handshake.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }
  std::string ConnectionString() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port with nothing listening on it.
int ClosedPort();

}  // namespace korvane::pool::testing
