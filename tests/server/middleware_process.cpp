/*
 * Starts the program under test with its output going to a file, and answers every question about
 * its log from that output. The constructor picks the file; LogLines parses the text written so
 * far, Messages reduces it to message strings, and the two waits repeat such a read until it
 * matches or time runs out. Nothing is cached between calls, so two calls in a row may see
 * different amounts of output. FreePort and BaseEnvironment prepare the settings a test passes in.
 */
#include "tests/server/middleware_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/local_redis.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server::testing {

namespace {

// The pid keeps test binaries running side by side apart, the counter the processes within one:
// the second process of pid 812 writes to korvane_middleware_812_2.log.
std::string outputPath() {
  static int counter = 0;
  return "/tmp/korvane_middleware_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + ".log";
}

}  // namespace

MiddlewareProcess::MiddlewareProcess(std::map<std::string, std::string> env)
    : child_(MIDDLEWARE_BINARY, {}, env, outputPath()) {}

std::vector<nlohmann::json> MiddlewareProcess::LogLines() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(Output());
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, plain text or a half-written last line gives a discarded value instead
    // of ending the test.
    auto j = nlohmann::json::parse(line, nullptr, false);
    // A bare number or string is valid JSON too, but value() in Messages throws on anything except
    // an object.
    if (!j.is_discarded() && j.is_object()) out.push_back(std::move(j));
  }
  return out;
}

std::vector<std::string> MiddlewareProcess::Messages() const {
  std::vector<std::string> out;
  for (const auto& j : LogLines()) out.push_back(j.value("message", ""));
  return out;
}

bool MiddlewareProcess::WaitForLog(const std::string& message, std::chrono::milliseconds timeout) const {
  return testsupport::Eventually(
      [&] {
        for (const auto& m : Messages()) {
          if (m == message) return true;
        }
        return false;
      },
      timeout);
}

bool MiddlewareProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  return testsupport::Eventually([&] { return Output().find(text) != std::string::npos; }, timeout);
}

::testing::AssertionResult InOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // i counts the wanted messages matched so far: got A, X, B against want A, B moves it 0, 1, 1,
  // 2. A message wanted twice must therefore occur twice, and an empty want succeeds.
  std::size_t i = 0;
  for (const auto& m : got) {
    if (i < want.size() && m == want[i]) ++i;
  }
  if (i == want.size()) return ::testing::AssertionSuccess();
  std::string all;
  for (const auto& m : got) all += "\n  " + m;
  return ::testing::AssertionFailure() << "missing \"" << want[i] << "\" in order among:" << all;
}

int FreePort() {
  // Below the kernel's range of ephemeral ports (32768 and up by default): a port
  // from that range can be taken by any outgoing connection before the program
  // under test binds it.
  // A port handed out before is not handed out again: a test that takes two (the
  // server's and a fake peer's) binds neither before it asks for the second.
  static std::mutex mu;
  static std::mt19937 rng(std::random_device{}());
  static std::set<int> given;
  std::lock_guard lock(mu);
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int tries = 0; tries < 1000; ++tries) {
    const int port = pick(rng);
    if (given.contains(port)) {
      continue;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The address is left zero, so the probe covers every local interface. Closing the socket
    // means the port is checked, not reserved.
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) {
      given.insert(port);
      return port;
    }
  }
  throw std::runtime_error("no free port");
}

std::map<std::string, std::string> BaseEnvironment(int port) {
  const auto& db = testsupport::TestDatabase();
  const auto redis = testsupport::LocalRedis();
  return {
      {"PATH", "/usr/bin:/bin"},
      {"DEVELOPMENT_MODE", "true"},
      {"PORT", std::to_string(port)},
      {"DB_HOST", db.host},
      {"DB_PORT", std::to_string(db.port)},
      {"DB_USER", db.user},
      {"DB_NAME", db.name},
      {"DB_SSLMODE", "disable"},
      {"REDIS_HOST", redis.host},
      {"REDIS_PORT", std::to_string(redis.port)},
      {"REDIS_PASSWORD", redis.password},
      {"TELIA_ENABLED", "false"},
      {"CESAR2_BASE_URL", "http://127.0.0.1:9"},
      {"CESAR2_USERNAME", "u"},
      {"CESAR2_PASSWORD", "p"},
      {"BACKEND_LOGGING_ENABLED", "false"},
  };
}

}  // namespace korvane::server::testing
