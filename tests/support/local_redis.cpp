/*
 * Gives the address of a shared Redis from the environment, and runs private servers as forked
 * children. The port is chosen once, at construction, and pid_ carries the state: above zero while
 * a child is owned, -1 otherwise, so a repeated Start() or Stop() returns at once.
 */
#include "tests/support/local_redis.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/env_setting.hpp"
#include "tests/support/loopback_port.hpp"

namespace korvane::testsupport {

RedisInfo LocalRedis() {
  return RedisInfo{"127.0.0.1", std::stoi(detail::EnvOr("KORVANE_REDIS_PORT", "56379")),
                   detail::EnvOr("KORVANE_REDIS_PASSWORD", "korvane-dev")};
}

PrivateRedis::PrivateRedis(std::string password) : password_(std::move(password)), port_(FreeLoopbackPort()) {
  Start();
}

PrivateRedis::~PrivateRedis() { Stop(); }

void PrivateRedis::Start() {
  if (pid_ > 0) {
    return;
  }
  const std::string port = std::to_string(port_);
  pid_ = fork();
  if (pid_ == 0) {
    // With snapshots and the append-only file both off, data lives in memory only and a restarted
    // server comes back empty.
    execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "", "--appendonly",
           "no", "--requirepass", password_.c_str(), "--loglevel", "warning", "--logfile", "/dev/null", "--dir", "/tmp",
           static_cast<char*>(nullptr));
    // Reached only when execlp fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!AcceptsConnections(port_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("private redis-server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PrivateRedis::Stop() {
  if (pid_ <= 0) {
    return;
  }
  kill(pid_, SIGTERM);
  int status = 0;
  // Waiting for the end reaps the child and frees the port for the next Start().
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

RedisInfo PrivateRedis::Info() const { return RedisInfo{"127.0.0.1", port_, password_}; }

}  // namespace korvane::testsupport
