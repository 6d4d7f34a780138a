// The skeleton both queue workers run, and the steps their item paths share.

#include "internal/queueworker/worker_run.hpp"

#include <cstdio>

#include "internal/backend/telia/state/address_key.hpp"
#include "internal/backend/telia/state/listener.hpp"
#include "internal/core/duration.hpp"
#include "internal/queueworker/rate_limiter.hpp"
#include "internal/queueworker/stop_signals.hpp"

namespace korvane::queueworker {

void WriteToStdout(std::string_view line) {
  // Written by length, since a string_view need not end in a null byte.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

namespace detail {
namespace {

constexpr std::string_view kChannel = "bff_queue_new";

// Wall-clock time, because the throttle needs the hour of the day; back-off and item durations use
// the steady clock, which clock changes do not move.
core::TimePoint wallNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

// The stop context is derived from the base, so cancelling it ends claims and lookups while the
// base can still record outcomes. `options` is kept by reference and must outlive the run.
Run::Run(core::Context& base, pool::Pool& db, const WorkerOptions& options)
    : base_(base),
      stop_(base.WithCancel()),
      queue_(telia::NewBFFQueueStore(db)),
      cache_(telia::NewAF34CacheStore(db)),
      options_(options) {}

void Run::StartBackoff(BackoffCause cause) {
  // A new back-off replaces the old deadline rather than adding to it. The deadline is not cleared
  // later; once past, it simply causes no wait.
  backoff_until_ = std::chrono::steady_clock::now() + options_.backoff;
  backoff_cause_ = cause;
}

core::Status Run::WriteNegativeRow(const telia::BFFQueueItem& item, std::string_view source) {
  telia::AF34CacheRow row;
  row.Street = item.Street;
  row.StreetNumber = item.StreetNumber;
  row.Entrance = item.Entrance;
  row.City = item.City;
  // The id is built from the address alone, so the same address gives the same id each time:
  // Storgatan 5 A in Lund becomes "NF-STORGATAN-5-A-LUND".
  row.PointID = fmt::format("NF-{}-{}-{}-{}", telia::UpperText(item.Street), item.StreetNumber, item.Entrance,
                            telia::UpperText(item.City));
  row.Source = std::string(source);
  // Runs on the stop context, so a stop signal can interrupt it; the caller gets the error and
  // decides how the item ends.
  return cache_.Upsert(stop_, row);
}

void Run::ClearNegativeRows(const telia::BFFQueueItem& item) {
  auto cleared = cache_.ClearNegativeCacheForAddress(stop_, item.City, item.Street, item.StreetNumber, item.Entrance);
  // A failure here is only reported, so it does not change the outcome of the lookup that
  // succeeded.
  if (!cleared) {
    Printf("queue: warning — could not clear negative-cache rows for item {}: {}\n", item.ID, cleared.error());
  } else if (*cleared > 0) {
    Printf("queue: [{}] cleared {} negative-cache row(s) shadowing real data\n", item.ID, *cleared);
  }
}

void Run::MarkFailed(const telia::BFFQueueItem& item, std::string_view message) {
  [[maybe_unused]] auto st = queue_.MarkFailed(base_, item.ID, message);
}

ItemEnd Run::Release(const telia::BFFQueueItem& item) {
  auto released = queue_.ReleaseClaim(base_, item.ID);
  if (!released) {
    Printf("queue: warning — could not put item {} back to pending: {}\n", item.ID, released.error());
  } else {
    Printf("queue: [{}] stopped before it was done — back to pending\n", item.ID);
  }
  // Released is returned even when the store refused, so the caller treats the item as uncounted
  // either way.
  return ItemEnd::Released;
}

void Run::MaybeProgress() const {
  // Zero is a multiple of 10 too, and the same count prints again on a second call, so this
  // belongs right after an item has been counted.
  if (counts_.processed % 10 == 0) {
    Printf("queue: progress — processed={} ok={} fail={} not_found={}\n", counts_.processed, counts_.ok, counts_.fail,
           counts_.not_found);
  }
}

double Run::SecondsSince(SteadyTime start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

// Hands items a crashed worker left claimed back to the queue.
core::Status resetStale(Run& run, core::Context& base, const WorkerOptions& options) {
  // The age limit spares recent claims, which another live worker may still be processing.
  auto reset = run.Queue().ResetStale(base, options.stale_claim_age);
  if (!reset) {
    return core::Fail(core::Wrap(std::move(reset.error()), "reset stale"));
  }
  if (*reset > 0) {
    run.Printf("queue: reset {} stale in_progress items\n", *reset);
  }
  return {};
}

// Waits out the business-hours throttle, then a running back-off; false when the
// stop came during a wait.
bool pauseBeforeClaim(Run& run, const BFFRateLimiter& limiter, std::optional<core::TimePoint> last_claim) {
  // The waits overlap rather than add up, as the back-off remainder is taken after the throttle
  // wait: with 120 s of back-off left and a 10 s throttle, the second wait is about 110 s.
  core::Context& stop = run.Stop();
  if (const auto wait = BusinessHoursThrottle(wallNow(), last_claim, limiter); wait > core::Duration::zero()) {
    if (!stop.WaitFor(wait)) {
      return false;
    }
  }

  if (const auto until = run.BackoffUntil()) {
    const auto remaining = *until - std::chrono::steady_clock::now();
    if (remaining > core::Duration::zero()) {
      // An outage is no rate limit: the line says which pause this is.
      run.Printf("queue: {}, resuming in {}\n",
                 run.BackoffReason() == BackoffCause::Outage ? "back-off" : "rate-limit backoff",
                 core::FormatDuration(std::chrono::floor<std::chrono::seconds>(remaining)));
      // The wait uses the exact remainder; only the printed figure is cut to whole seconds.
      if (!stop.WaitFor(remaining)) {
        return false;
      }
    }
  }
  return true;
}

// Starts `listener` on the queue's channel; its errors are written as lines.
core::Status listen(std::optional<telia::Listener>& listener, core::Context& base, std::string_view connection_string,
                    const WorkerOptions& options) {
  // Built in the caller's optional so that it outlives this function. The callback holds its own
  // copy of the output function, as it runs on the listener's thread.
  listener.emplace(telia::ListenerSettings{
      .connection_string = std::string(connection_string),
      .min_reconnect_interval = options.listener_min_reconnect,
      .max_reconnect_interval = options.listener_max_reconnect,
      .on_event =
          [out = options.out](const telia::ListenerEvent& event) {
            if (event.error) {
              out(fmt::format("queue: listener error: {}\n", *event.error));
            }
          },
  });
  if (auto listening = listener->Listen(base, std::string(kChannel)); !listening) {
    return core::Fail(core::Wrap(std::move(listening.error()), "LISTEN bff_queue_new"));
  }
  return {};
}

}  // namespace

core::Status RunLoop(core::Context& base, pool::Pool& db, std::string_view connection_string, bool daemon,
                     const WorkerOptions& options, ItemPath& path) {
  const BFFRateLimiter limiter = LoadBFFRateLimiter(options.environment(), options.warn);
  Run run(base, db, options);
  if (limiter.Interval > core::Duration::zero()) {
    run.Printf("queue: business-hours throttle: {}/item between {:02d}:00-{:02d}:00 {}\n",
               core::FormatDuration(limiter.Interval), limiter.StartHour, limiter.EndHour, LocationName(limiter));
  }

  // Done before the first claim, so that the items handed back can be picked up in this same run.
  if (auto reset = resetStale(run, base, options); !reset) {
    return reset;
  }

  // Closed on every way out by its destructor.
  std::optional<telia::Listener> listener;
  // Listening starts before the first claim, so an item queued just after a pick found nothing can
  // still wake the idle wait.
  if (daemon) {
    if (auto listening = listen(listener, base, connection_string, options); !listening) {
      return listening;
    }
    run.Printf("{}\n", path.ListeningLine());
  }

  if (auto prepared = path.Prepare(run); !prepared) {
    return prepared;
  }

  // Until this point SIGINT and SIGTERM keep the action they had before, so during Prepare they do
  // not cancel the stop context.
  const StopSignals signals(run.Stop());
  core::Context& stop = run.Stop();
  // Empty until an item has been processed, so the first one starts without a throttle wait.
  std::optional<core::TimePoint> last_claim;
  while (true) {
    if (stop.Done()) {
      options.out(path.ShutdownLine(run.Counts()));
      return {};
    }

    // A stop during a pause returns without the shutdown line, as does one during the idle wait
    // below.
    if (!pauseBeforeClaim(run, limiter, last_claim)) {
      return {};
    }

    auto item = run.Queue().PickNext(stop);
    if (!item) {
      // A stop while the claim runs cancels the statement: a normal shutdown.
      if (stop.Done()) {
        options.out(path.ShutdownLine(run.Counts()));
        return {};
      }
      return core::Fail(core::Wrap(std::move(item.error()), "pick next"));
    }
    const auto& c = run.Counts();
    if (!*item) {
      // Drain mode leaves here, so the listener, which exists only in daemon mode, is present for
      // the wait below.
      if (!daemon) {
        run.Printf("queue: empty — done (processed={} ok={} fail={} not_found={})\n", c.processed, c.ok, c.fail,
                   c.not_found);
        return {};
      }
      run.Printf("queue: idle (processed={} ok={} fail={} not_found={}) — waiting for work...\n", c.processed, c.ok,
                 c.fail, c.not_found);
      // Any notification, or the poll, starts the next cycle; a reconnect's mark too.
      [[maybe_unused]] auto woken = listener->Next(stop.WithTimeout(options.idle_poll));
      if (stop.Done()) {
        return {};
      }
      continue;
    }

    // The claim committed just as the stop came: hand the item straight back.
    if (stop.Done()) {
      run.Release(**item);
      // The next cycle sees the stop at its top, prints the shutdown line and returns.
      continue;
    }
    // Taken before the lookup because the throttle spaces starts, not ends: at a 10 s interval an
    // item that took 4 s leaves a wait of 6 s, and one that took 12 s leaves none.
    const core::TimePoint started = wallNow();
    path.Process(run, **item, std::chrono::steady_clock::now());
    last_claim = started;
  }
}

}  // namespace detail
}  // namespace korvane::queueworker
