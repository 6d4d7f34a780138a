#pragma once
// Helpers of the queue worker tests: captured output lines, worker options for
// tests (throttle off, short waits), queue rows written and read with SQL, and a
// worker run on a thread of its own.

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/queueworker/worker.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::queueworker::testing {

using telia::testing::ConnectionString;
using telia::testing::QueryValue;
using telia::testing::TestPool;
using testsupport::Eventually;

// Every line a worker printed, in order.
class Lines {
 public:
  LineOutput Output();
  std::string Text() const;
  bool Contains(const std::string& part) const;
  // Waits until a line containing `part` was printed.
  bool WaitFor(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  int Count(const std::string& part) const;

 private:
  mutable std::mutex mu_;  // guards text_
  std::string text_;
};

// Output into `lines`, the throttle off, the environment `env` otherwise empty,
// warnings into `lines` too, and short waits.
WorkerOptions TestOptions(Lines& lines, std::vector<std::string> env = {"BFF_QUEUE_BUSINESS_RATE=0"});

// Inserts a pending item; its id.
std::int64_t Enqueue(const std::string& street, const std::string& number, const std::string& entrance,
                     const std::string& city, int tier = 1);
// "status/started_at set/error_message/af34_cache_id" of an item.
std::string ItemState(std::int64_t id);

// A worker running on its own thread; Wait gives its result.
class Running {
 public:
  explicit Running(std::function<core::Status()> run);
  ~Running();
  // The worker's result, waiting up to `timeout` for it; a timeout is a test
  // failure reported as an error value.
  core::Status Wait(std::chrono::seconds timeout = std::chrono::seconds(60));

 private:
  std::future<core::Status> result_;
};

// Sends SIGTERM to the process, as an operator's kill would. Only while a worker
// runs: its handler takes the signal.
void SendStop();

}  // namespace korvane::queueworker::testing
