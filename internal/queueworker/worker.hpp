#pragma once
// strandel's lookup-queue workers: claim one queue item at a time, look its
// address up, store what was found in the AF34 cache and record the outcome in
// the item, until the queue is empty (drain mode) or until SIGINT or SIGTERM
// (daemon mode, woken by notifications on bff_queue_new and a regular poll).
//
// Two ways to look an address up: the native worker asks Telia's AF34 address
// search (RefreshAF34ByAddress); the portal worker, the older path, searches the
// wholesale web portal with a browser login's cookies. Both keep to the
// business-hours throttle and pause after a rate-limit or server error. Progress
// goes to standard output as plain lines.
//
// An item interrupted by the stop signal (in its lookup, its accesses call or its
// cache write) is handed back to pending rather than failed: failed items are
// final, and a routine restart must not lose an address for good.

#include <functional>
#include <string>
#include <string_view>

#include "internal/backend/telia/state/af34_refresh.hpp"
#include "internal/config/environment.hpp"
#include "internal/core/context.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/error.hpp"
#include "internal/portal/bff_login.hpp"
#include "internal/portal/bff_session.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::queueworker {

// Receives each line, line feed included. Called from the worker's thread and,
// for listener errors, from the listener's thread.
using LineOutput = std::function<void(std::string_view line)>;

// Writes to standard output, flushed at once.
void WriteToStdout(std::string_view line);

// What the programs leave at their defaults and tests shorten or redirect.
struct WorkerOptions {
  LineOutput out = WriteToStdout;
  // Read once at start for the throttle settings; warnings go to `warn`.
  std::function<config::Environment()> environment = config::ProcessEnvironment;
  config::WarningOutput warn = config::WriteToStderr;
  core::Duration stale_claim_age = std::chrono::minutes(10);
  core::Duration idle_poll = std::chrono::seconds(60);
  core::Duration backoff = std::chrono::minutes(2);
  core::Duration listener_min_reconnect = std::chrono::seconds(10);
  core::Duration listener_max_reconnect = std::chrono::seconds(60);
};

// The native worker. `base` is the program's context: outcomes of items are
// recorded on it, so they are written even after a stop signal; claims, lookups
// and cache writes run on a stop context derived from it. `connection_string` is
// the pool's, for the notification listener (daemon mode only). Returns no error
// after a drain finds the queue empty or after a stop signal; errors: "reset stale:
// ...", "LISTEN bff_queue_new: ...", "pick next: ...". Blocks until then.
[[nodiscard]] core::Status RunNativeQueueWorker(core::Context& base, pool::Pool& db, std::string_view connection_string,
                                                telia::AF34Searcher& searcher, bool daemon,
                                                const WorkerOptions& options = {});

// The portal worker, logging in with `credentials` (user, password, headless
// flag, session file) at start and at most once more after the portal refuses the
// session. `portal` is where the portal is and how to log in (tests point it at
// fakes). Errors as the native worker's, and "BFF auth: ..." for the first login.
[[nodiscard]] core::Status RunQueueWorker(core::Context& base, pool::Pool& db, std::string_view connection_string,
                                          bool daemon, const telia::BFFAuthConfig& credentials,
                                          const telia::BFFPortal& portal = {}, const WorkerOptions& options = {});

}  // namespace korvane::queueworker
