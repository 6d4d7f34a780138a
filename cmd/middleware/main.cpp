// Entry point of `middleware`, the HTTP API server: reads the configuration, brings
// up logging, the database and Redis in that order, assembles the server, serves
// until SIGINT or SIGTERM, and closes what it opened in reverse order. The exit
// status is 0 after a clean stop and 1 after any start-up or serving failure. A
// signal during start-up (the database retries, the waiters' start, the first graph
// load) closes what was opened and then ends the process as the signal would have.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "internal/cache/cache.hpp"
#include "internal/config/config.hpp"
#include "internal/core/shutdown_signal_mask.hpp"
#include "internal/logging/debug_file.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/server.hpp"
#include "internal/server/signals.hpp"
#include "internal/storage/storage.hpp"

namespace {

using namespace korvane;

constexpr int kDatabaseAttempts = 10;
constexpr auto kDatabaseRetryDelay = std::chrono::seconds(3);
// How long an info line may wait to be written with others.
constexpr auto kLogBatchDelay = std::chrono::milliseconds(5);

int run() {
  // Before any thread exists, so that every thread inherits the mask.
  if (auto blocked = core::BlockShutdownSignals(); !blocked) {
    logging::Error("Failed to block shutdown signals: " + blocked.error().Message());
    return 1;
  }
  // Signals are watched from here; until serving starts, one cancels the start-up.
  const core::Context startup = core::Context::Background().WithCancel();
  std::atomic<int> startup_signal{0};
  std::optional<server::ShutdownSignals> startup_signals;
  startup_signals.emplace([&startup, &startup_signal](int sig) {
    logging::Info("Received shutdown signal");
    startup_signal = sig;
    startup.Cancel();
  });
  // The cache and the database are closed by the callers before this.
  const auto end_by_signal = [&startup_signals, &startup_signal] {
    startup_signals.reset();
    logging::CloseDebugFile();
    logging::Get().Flush();
    std::fflush(stdout);
    core::EndWithSignal(startup_signal.load());
  };

  auto cfg = config::LoadServerFromEnv();
  if (!cfg) {
    logging::Error("Failed to load configuration: " + cfg.error().Message());
    return 1;
  }
  logging::Init(cfg->Server.LogLevel);
  // A line per request: written in batches. Flushed at every end below, and by a
  // crash's SIGABRT or SIGSEGV.
  logging::Get().SetBatchDelay(kLogBatchDelay);
  logging::WriteHeldLinesOnFatalSignals(logging::Get());

  // Closes the debug file at every exit from here on.
  struct DebugFileCloser {
    ~DebugFileCloser() { logging::CloseDebugFile(); }
  } debug_file_closer;
  if (!cfg->Server.DebugLogDir.empty()) {
    if (auto st = logging::InitDebugFile(cfg->Server.DebugLogDir); !st) {
      logging::WithField("error", st.error()).Warn("Failed to initialize debug logging");
    }
  }

  logging::Info("Starting Korvane");
  logging::WithField("cesar2", cfg->Backends.CESAR2.Enabled)
      .WithField("telia", cfg->Backends.Telia.Enabled)
      .Info("Backend configuration");

  auto storage = storage::Storage::NewWithRetry(startup, cfg->Database, kDatabaseAttempts, kDatabaseRetryDelay);
  if (startup_signal != 0) {
    if (storage) {
      static_cast<void>(storage->Close());
    }
    end_by_signal();
  }
  if (!storage) {
    logging::Error("Failed to initialize storage: " + storage.error().Message());
    return 1;
  }
  logging::Info("Database connected");
  auto close_storage = [&storage] {
    if (auto st = storage->Close(); !st) {
      logging::WithField("error", st.error()).Warn("Failed to close storage");
    }
  };

  auto cache = cache::Cache::New(cfg->Redis, cfg->Cache);
  if (!cache) {
    logging::Error("Failed to initialize cache: " + cache.error().Message());
    close_storage();
    return 1;
  }
  logging::Info("Cache connected");
  auto close_cache = [&cache] {
    if (auto st = (*cache)->Close(); !st) {
      logging::WithField("error", st.error()).Warn("Failed to close cache");
    }
  };

  auto srv = server::Server::New(*cfg, *storage, **cache, {.host = cfg->Server.ListenAddress}, startup);
  // Run watches for signals from here on; one that comes in between waits for it.
  startup_signals.reset();
  if (startup_signal != 0) {
    srv.reset();
    close_cache();
    close_storage();
    end_by_signal();
  }
  logging::WithField("port", cfg->Server.Port).Info("Server starting");

  if (auto st = srv->Run(); !st) {
    logging::Error("Server error: " + st.error().Message());
    close_cache();
    close_storage();
    // Requests may still be running after a failed drain; the process ends without
    // waiting for them, so the server is not torn down.
    (void)srv.release();
    return 1;
  }
  logging::Info("Shutdown complete");
  close_cache();
  close_storage();
  return 0;
}

}  // namespace

int main() {
  const int status = run();
  logging::Get().Flush();
  std::fflush(stdout);
  // Exits without running the destructors of static objects: a failed drain leaves
  // request threads behind that may still use them.
  std::_Exit(status);
}
