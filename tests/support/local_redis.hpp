#pragma once
// Redis for tests: the project's shared local server, or a private one a test can
// stop and start again.

#include <memory>
#include <string>

namespace korvane::testsupport {

struct RedisInfo {
  std::string host;
  int port = 0;
  std::string password;
};

// The local server of scripts/services.sh: KORVANE_REDIS_PORT (56379) and
// KORVANE_REDIS_PASSWORD (korvane-dev) on 127.0.0.1.
RedisInfo LocalRedis();

// A redis-server child process on a free loopback port, with its own password.
// Stop() and Start() keep the port, so clients can watch it go and come back.
class PrivateRedis {
 public:
  explicit PrivateRedis(std::string password = "private-test");
  ~PrivateRedis();
  PrivateRedis(const PrivateRedis&) = delete;
  PrivateRedis& operator=(const PrivateRedis&) = delete;

  void Start();  // waits until it accepts connections
  void Stop();   // waits until the process has ended
  RedisInfo Info() const;

 private:
  std::string password_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace korvane::testsupport
