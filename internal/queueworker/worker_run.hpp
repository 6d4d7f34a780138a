#pragma once
// Module-internal: what the two workers share. RunLoop is the skeleton (start
// sequence, the cycle of stop check, throttle, back-off, claim, idle wait); an
// ItemPath looks one claimed item up and records its outcome, with the helpers of
// Run for what both paths do alike.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/backend/telia/state/bff_queue_store.hpp"
#include "internal/core/terminal_text.hpp"
#include "internal/queueworker/worker.hpp"

namespace korvane::queueworker::detail {

struct Counters {
  std::int64_t processed = 0;
  std::int64_t ok = 0;
  std::int64_t fail = 0;
  std::int64_t not_found = 0;
};

// How an item ended: finished (completed or failed, counted), or handed back to
// pending because the stop signal cut it short (not counted).
enum class ItemEnd { Finished, Released };

using SteadyTime = std::chrono::steady_clock::time_point;

// An argument of a line as printed: texts made safe for a terminal, other values
// unchanged.
template <typename T>
const T& shown(const T& v) {
  return v;
}
inline std::string shown(std::string_view v) { return core::SafeTerminalText(v); }
inline std::string shown(const std::string& v) { return core::SafeTerminalText(v); }
inline std::string shown(const char* v) { return core::SafeTerminalText(v); }
inline std::string shown(const core::Error& e) { return core::SafeTerminalText(e.Message()); }

// Why the worker pauses: the supplier asked it to slow down (or failed on its
// side), or could not be reached at all.
enum class BackoffCause { RateLimit, Outage };

// The failure text of an address the supplier does not know.
inline constexpr std::string_view kNotFoundMessage = "address_not_found";

// The state of one run and the operations both paths share. Used by the worker's
// thread only.
class Run {
 public:
  Run(core::Context& base, pool::Pool& db, const WorkerOptions& options);

  core::Context& Base() { return base_; }
  core::Context& Stop() { return stop_; }
  telia::BFFQueueStore& Queue() { return queue_; }
  telia::AF34CacheStore& Cache() { return cache_; }
  const WorkerOptions& Options() const { return options_; }
  Counters& Counts() { return counts_; }

  // Texts and errors among the arguments come from outside (queued addresses,
  // supplier replies): they are printed with control characters and invalid UTF-8
  // replaced, so that none can move the cursor or forge a line of its own.
  template <typename... Args>
  void Printf(fmt::format_string<Args...> f, Args&&... a) const {
    options_.out(fmt::vformat(static_cast<fmt::string_view>(f), fmt::make_format_args(shown(a)...)));
  }

  // Sets the back-off deadline to now plus the back-off, for `cause`.
  void StartBackoff(BackoffCause cause);
  std::optional<SteadyTime> BackoffUntil() const { return backoff_until_; }
  BackoffCause BackoffReason() const { return backoff_cause_; }

  // The negative row of an address unknown to the supplier: point id "NF-" and
  // the upper-cased street, number, entrance and upper-cased city joined by "-".
  [[nodiscard]] core::Status WriteNegativeRow(const telia::BFFQueueItem& item, std::string_view source);
  // Removes the address's negative rows after a successful lookup, with the
  // warning and the "cleared" lines.
  void ClearNegativeRows(const telia::BFFQueueItem& item);
  // Fails the item on the base context; a failure to record it is ignored (the
  // item stays in progress until a later stale reset).
  void MarkFailed(const telia::BFFQueueItem& item, std::string_view message);
  // Hands the item back to pending on the base context and says so.
  ItemEnd Release(const telia::BFFQueueItem& item);
  // The progress line, when `processed` is a multiple of 10.
  void MaybeProgress() const;

  // Seconds since `start`, for the OK lines.
  static double SecondsSince(SteadyTime start);

 private:
  core::Context& base_;
  core::Context stop_;
  telia::BFFQueueStore queue_;
  telia::AF34CacheStore cache_;
  const WorkerOptions& options_;
  Counters counts_;
  std::optional<SteadyTime> backoff_until_;
  BackoffCause backoff_cause_ = BackoffCause::RateLimit;
};

class ItemPath {
 public:
  virtual ~ItemPath() = default;
  // Printed once the listener listens (daemon mode).
  virtual std::string_view ListeningLine() const = 0;
  // Printed when the stop is seen at the top of a cycle.
  virtual std::string ShutdownLine(const Counters& c) const = 0;
  // Runs after the listener starts and before the stop signals are taken (the
  // portal login). Its error ends the run.
  [[nodiscard]] virtual core::Status Prepare(Run& run) = 0;
  // Looks the item up and records its outcome.
  virtual ItemEnd Process(Run& run, const telia::BFFQueueItem& item, SteadyTime start) = 0;
};

// The run of one worker: see RunNativeQueueWorker.
[[nodiscard]] core::Status RunLoop(core::Context& base, pool::Pool& db, std::string_view connection_string, bool daemon,
                                   const WorkerOptions& options, ItemPath& path);

}  // namespace korvane::queueworker::detail
