/*
 * Drives a queue worker from a test: what it prints collects in one locked string while it runs on
 * another thread, and the test polls that string or reads the queue row to see how far it got. The
 * outputs made by Lines keep a plain pointer to it, so the Lines object has to outlive the worker.
 * SendStop belongs after the start of a Running and before its Wait.
 */
#include "tests/queueworker/worker_support.hpp"

#include <csignal>

#include <fmt/format.h>

#include "tests/support/test_database.hpp"

namespace korvane::queueworker::testing {

LineOutput Lines::Output() {
  return [this](std::string_view line) {
    std::lock_guard lock(mu_);
    text_ += line;
  };
}

std::string Lines::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

bool Lines::Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

bool Lines::WaitFor(const std::string& part, std::chrono::milliseconds timeout) const {
  return Eventually([&] { return Contains(part); }, timeout);
}

int Lines::Count(const std::string& part) const {
  // Counts in one snapshot, without overlaps: "aa" occurs twice in "aaaa". The part must not be
  // empty, since its size is what moves the search on.
  const std::string text = Text();
  int n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) {
    ++n;
  }
  return n;
}

WorkerOptions TestOptions(Lines& lines, std::vector<std::string> env) {
  WorkerOptions o;
  o.out = lines.Output();
  o.warn = lines.Output();
  o.environment = [env = std::move(env)] { return env; };
  // Far longer than the default waits of 30 and 60 seconds, so an idle poll cannot be what moves a
  // test on.
  o.idle_poll = std::chrono::hours(1);
  o.backoff = std::chrono::milliseconds(1500);
  o.listener_min_reconnect = std::chrono::milliseconds(10);
  o.listener_max_reconnect = std::chrono::milliseconds(50);
  return o;
}

std::int64_t Enqueue(const std::string& street, const std::string& number, const std::string& entrance,
                     const std::string& city, int tier) {
  const std::string id = QueryValue(fmt::format(
      "INSERT INTO bff_lookup_queue (street, street_number, entrance, city, priority_tier) VALUES ('{}', '{}', "
      "'{}', '{}', {}) RETURNING id",
      street, number, entrance, city, tier));
  return std::stoll(id);
}

std::string ItemState(std::int64_t id) {
  // concat_ws drops nulls, so coalesce keeps all four positions filled: a fresh item reads
  // "pending/false/-/-".
  return QueryValue(
      "SELECT concat_ws('/', status, (started_at IS NOT NULL)::text, coalesce(error_message, '-'), "
      "coalesce(af34_cache_id::text, '-')) FROM bff_lookup_queue WHERE id = " +
      std::to_string(id));
}

Running::Running(std::function<core::Status()> run) : result_(std::async(std::launch::async, std::move(run))) {}

Running::~Running() {
  // A Wait that took the result leaves the future invalid, and waiting on it again is undefined.
  // After a timed-out Wait it is still valid, so destruction blocks until the worker returns.
  if (result_.valid()) {
    result_.wait();
  }
}

core::Status Running::Wait(std::chrono::seconds timeout) {
  if (result_.wait_for(timeout) != std::future_status::ready) {
    return core::Fail(core::Error("worker did not end in time"));
  }
  return result_.get();
}

void SendStop() { std::raise(SIGTERM); }

}  // namespace korvane::queueworker::testing
