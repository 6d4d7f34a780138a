// The Service's lifecycle, daemon loop and the sync entry points (one
// organisation, all enabled organisations, one cycle of due organisations).
#include "internal/sync/service.hpp"

#include <execinfo.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "internal/ent/client.hpp"
#include "internal/logging/logging.hpp"
#include "internal/sync/bounded_run.hpp"

namespace korvane::sync {
namespace {

namespace to = ent::trackedorganization;
using Tracked = ent::TrackedOrganization;

constexpr int kMaxDefaultConcurrency = 32;

// The fault's text: an exception's what(), or a fixed text for anything else.
std::string faultText(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

// The calling thread's stack, one frame per line.
std::string stackTrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += symbols ? symbols.get()[i] : "?";
    out += '\n';
  }
  return out;
}

core::Status checkConcurrency(int concurrency) {
  if (concurrency < 1) {
    return core::Fail(core::Error("sync concurrency must be at least 1"));
  }
  return {};
}

}  // namespace

// Fired once by Stop; the daemon waits on it together with its timer and context.
struct Service::StopSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;

  void Fire() {
    {
      std::lock_guard lock(mu);
      fired = true;
    }
    cv.notify_all();
  }
  // Wakes the waiter without firing, so it looks at its context again.
  void Wake() {
    { std::lock_guard lock(mu); }
    cv.notify_all();
  }
};

int DefaultConcurrency() {
  const int half = static_cast<int>(std::thread::hardware_concurrency() / 2);
  return std::clamp(half, 1, kMaxDefaultConcurrency);
}

bool needsSync(const ent::TrackedOrganization& org, core::TimePoint now) {
  if (!org.LastSyncedAt) {
    return true;
  }
  return now > *org.LastSyncedAt + std::chrono::hours(org.SyncIntervalHours);
}

Service::Service(ent::Client& ent_client, CacheDispatcher& cache, CESAR2Client& cesar2)
    : entClient_(ent_client),
      cachingDispatcher_(cache),
      cesar2Client_(cesar2),
      concurrency_(DefaultConcurrency()),
      stop_(std::make_shared<StopSignal>()) {}

Service::~Service() { Stop(); }

std::unique_ptr<Service> NewService(ent::Client& ent_client, CacheDispatcher& cache, CESAR2Client& cesar2) {
  return std::make_unique<Service>(ent_client, cache, cesar2);
}

core::Status Service::Start(core::Context ctx, core::Duration check_interval) {
  // A zero interval would make the loop spin and a zero concurrency would leave
  // every organisation waiting for a slot forever: refuse both up front.
  if (check_interval <= core::Duration::zero()) {
    return core::Fail(core::Error("check interval must be positive"));
  }
  if (auto st = checkConcurrency(concurrency_); !st) {
    return st;
  }
  std::unique_lock lock(mu_);
  if (running_) {
    return core::Fail(core::Error("sync service already running"));
  }
  running_ = true;
  stop_ = std::make_shared<StopSignal>();
  logging::WithField("check_interval", core::FormatDuration(check_interval))
      .WithField("concurrency", concurrency_)
      .Info("Starting sync service");
  daemon_ = std::thread([this, ctx, check_interval, stop = stop_] { runDaemon(ctx, check_interval, stop); });
  return {};
}

void Service::Stop() {
  std::thread daemon;
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard lock(mu_);
    if (!running_) {
      return;
    }
    running_ = false;
    stop = stop_;
    daemon = std::move(daemon_);
  }
  stop->Fire();
  if (daemon.joinable()) {
    daemon.join();
  }
  {
    std::lock_guard lock(mu_);
    if (stop_ == stop) {
      stop_ = std::make_shared<StopSignal>();
    }
  }
  logging::Info("Sync service stopped");
}

void Service::runDaemon(core::Context ctx, core::Duration interval, std::shared_ptr<StopSignal> stop) {
  using Clock = std::chrono::steady_clock;
  // The context's cancellation wakes the wait below; a deadline is waited for.
  auto registration = ctx.OnCancel([stop] { stop->Wake(); });
  // Ticks fall on start + k * interval; at most one is pending, so a cycle longer
  // than the interval is followed at once by the next and missed ticks are dropped.
  auto next_tick = Clock::now() + interval;
  while (true) {
    runSyncCycle(ctx);
    std::unique_lock lock(stop->mu);
    while (true) {
      if (stop->fired) {
        logging::Info("Sync service stopping due to stop signal");
        return;
      }
      if (ctx.Done()) {
        logging::Info("Sync service stopping due to context cancellation");
        return;
      }
      const auto now = Clock::now();
      if (now >= next_tick) {
        while (next_tick <= now) {
          next_tick += interval;
        }
        break;
      }
      auto wake = next_tick;
      if (auto deadline = ctx.Deadline(); deadline && *deadline < wake) {
        wake = *deadline;
      }
      stop->cv.wait_until(lock, wake);
    }
  }
}

core::Result<std::vector<ent::TrackedOrganization>> Service::getOrganizationsNeedingSync(core::Context& ctx) {
  auto enabled = entClient_.For<Tracked>().Query().Where(to::SyncEnabled.EQ(true)).All(ctx);
  if (!enabled) {
    return core::Fail(enabled.error());
  }
  const core::TimePoint now = ent::SystemNow();
  std::vector<Tracked> due;
  for (auto& org : *enabled) {
    if (needsSync(org, now)) {
      due.push_back(std::move(org));
    }
  }
  return due;
}

void Service::runSyncCycle(core::Context& ctx) {
  auto due = getOrganizationsNeedingSync(ctx);
  if (!due) {
    logging::WithField("error", due.error()).Error("Failed to get organizations needing sync");
    return;
  }
  if (due->empty()) {
    logging::Debug("No organizations need syncing");
    return;
  }
  logging::WithField("organizations", due->size()).Info("Starting sync cycle");
  RunBounded(
      due->size(), concurrency_,
      [&](std::size_t i) {
        // The outcome is logged and recorded on the row by the pipeline.
        (void)syncOrganizationWithProgress(ctx, (*due)[i], nullptr);
      },
      // One organisation's fault never ends the cycle or the daemon.
      [&](std::size_t i, std::exception_ptr fault) {
        logging::WithField("org_id", (*due)[i].BackendID)
            .WithField("org_name", (*due)[i].Name)
            .WithField("panic", faultText(fault))
            .WithField("stack", stackTrace())
            .Error("Panic during organization sync - recovered");
      });
  logging::WithField("organizations", due->size()).Info("Sync cycle completed");
}

core::Status Service::SyncAllOrganizations(core::Context& ctx) {
  if (auto st = checkConcurrency(concurrency_); !st) {
    return st;
  }
  auto orgs = entClient_.For<Tracked>().Query().Where(to::SyncEnabled.EQ(true)).All(ctx);
  if (!orgs) {
    return core::Fail(orgs.error());
  }
  logging::WithField("count", orgs->size()).Info("Syncing all organizations");
  std::mutex failures_mu;
  std::vector<core::Error> failures;
  std::exception_ptr first_fault;
  RunBounded(
      orgs->size(), concurrency_,
      [&](std::size_t i) {
        auto st = syncOrganizationWithProgress(ctx, (*orgs)[i], nullptr);
        if (!st) {
          std::lock_guard lock(failures_mu);
          failures.push_back(st.error());
        }
      },
      // Not contained here: the fault reaches the caller, on the caller's task,
      // once the other organisations have ended.
      [&](std::size_t, std::exception_ptr fault) {
        std::lock_guard lock(failures_mu);
        if (!first_fault) {
          first_fault = fault;
        }
      });
  if (first_fault) {
    std::rethrow_exception(first_fault);
  }
  if (!failures.empty()) {
    return core::Fail(core::Errorf("{} organizations failed to sync", failures.size()));
  }
  return {};
}

core::Status Service::SyncOrganization(core::Context& ctx, std::string_view backend, std::string_view backend_id) {
  return SyncOrganizationWithProgress(ctx, backend, backend_id, nullptr);
}

core::Status Service::SyncOrganizationWithProgress(core::Context& ctx, std::string_view backend,
                                                   std::string_view backend_id, const ProgressFunc& progress) {
  auto org = entClient_.For<Tracked>()
                 .Query()
                 .Where(to::Backend.EQ(std::string(backend)), to::BackendID.EQ(std::string(backend_id)))
                 .Only(ctx);
  if (!org) {
    return core::Fail(core::Wrap(org.error(), "organization not found"));
  }
  // sync_enabled is not consulted: asked by name, a disabled organisation syncs.
  return syncOrganizationWithProgress(ctx, *org, progress);
}

}  // namespace korvane::sync
