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
#include <string>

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

// Watches SIGINT and SIGTERM from its construction until serving starts; a signal
// in that time cancels the start-up context.
class StartupWatch {
 public:
  StartupWatch() {
    signals_.emplace([this](int sig) {
      logging::Info("Received shutdown signal");
      signal_ = sig;
      context_.Cancel();
    });
  }
  StartupWatch(const StartupWatch&) = delete;
  StartupWatch& operator=(const StartupWatch&) = delete;

  const core::Context& Context() const { return context_; }
  bool Signalled() const { return signal_ != 0; }
  // Server::Run watches for signals from here on; one that comes in between waits
  // for it.
  void Stop() { signals_.reset(); }

  // Ends the process as the signal would have. The cache and the database are
  // closed by the callers before this.
  [[noreturn]] void EndBySignal() {
    signals_.reset();
    logging::CloseDebugFile();
    logging::Get().Flush();
    std::fflush(stdout);
    core::EndWithSignal(signal_.load());
  }

 private:
  const core::Context context_ = core::Context::Background().WithCancel();
  std::atomic<int> signal_{0};
  std::optional<server::ShutdownSignals> signals_;
};

// Closes the debug file at every exit from its scope.
struct DebugFileCloser {
  DebugFileCloser() = default;
  DebugFileCloser(const DebugFileCloser&) = delete;
  DebugFileCloser& operator=(const DebugFileCloser&) = delete;
  ~DebugFileCloser() { logging::CloseDebugFile(); }
};

void startLogging(const config::ServerConfig& cfg) {
  logging::Init(cfg.LogLevel);
  // A line per request: written in batches. Flushed at every end of run, and by a
  // crash's SIGABRT or SIGSEGV.
  logging::Get().SetBatchDelay(kLogBatchDelay);
  logging::WriteHeldLinesOnFatalSignals(logging::Get());
}

void openDebugFile(const std::string& dir) {
  if (dir.empty()) {
    return;
  }
  if (auto st = logging::InitDebugFile(dir); !st) {
    logging::WithField("error", st.error()).Warn("Failed to initialize debug logging");
  }
}

// Connects, retrying; a failure is logged here. A signal during the retries closes
// what was opened and ends the process.
core::Result<storage::Storage> openStorage(StartupWatch& startup, const config::DatabaseConfig& cfg) {
  auto storage = storage::Storage::NewWithRetry(startup.Context(), cfg, kDatabaseAttempts, kDatabaseRetryDelay);
  if (startup.Signalled()) {
    if (storage) {
      static_cast<void>(storage->Close());
    }
    startup.EndBySignal();
  }
  if (!storage) {
    logging::Error("Failed to initialize storage: " + storage.error().Message());
    return storage;
  }
  logging::Info("Database connected");
  return storage;
}

void closeStorage(storage::Storage& storage) {
  if (auto st = storage.Close(); !st) {
    logging::WithField("error", st.error()).Warn("Failed to close storage");
  }
}

void closeCache(cache::Cache& cache) {
  if (auto st = cache.Close(); !st) {
    logging::WithField("error", st.error()).Warn("Failed to close cache");
  }
}

// Assembles the server and ends the start-up watch. A signal during the start-up
// closes what was opened and ends the process.
std::unique_ptr<server::Server> startServer(StartupWatch& startup, const config::Config& cfg, storage::Storage& storage,
                                            cache::Cache& cache) {
  auto srv = server::Server::New(cfg, storage, cache, {.host = cfg.Server.ListenAddress}, startup.Context());
  startup.Stop();
  if (startup.Signalled()) {
    srv.reset();
    closeCache(cache);
    closeStorage(storage);
    startup.EndBySignal();
  }
  return srv;
}

int run() {
  // Before any thread exists, so that every thread inherits the mask.
  if (auto blocked = core::BlockShutdownSignals(); !blocked) {
    logging::Error("Failed to block shutdown signals: " + blocked.error().Message());
    return 1;
  }
  // Signals are watched from here; until serving starts, one cancels the start-up.
  StartupWatch startup;

  auto cfg = config::LoadServerFromEnv();
  if (!cfg) {
    logging::Error("Failed to load configuration: " + cfg.error().Message());
    return 1;
  }
  startLogging(cfg->Server);
  const DebugFileCloser debug_file_closer;
  openDebugFile(cfg->Server.DebugLogDir);

  logging::Info("Starting Korvane");
  logging::WithField("cesar2", cfg->Backends.CESAR2.Enabled)
      .WithField("telia", cfg->Backends.Telia.Enabled)
      .Info("Backend configuration");

  auto storage = openStorage(startup, cfg->Database);
  if (!storage) {
    return 1;
  }
  auto cache = cache::Cache::New(cfg->Redis, cfg->Cache);
  if (!cache) {
    logging::Error("Failed to initialize cache: " + cache.error().Message());
    closeStorage(*storage);
    return 1;
  }
  logging::Info("Cache connected");

  auto srv = startServer(startup, *cfg, *storage, **cache);
  logging::WithField("port", cfg->Server.Port).Info("Server starting");
  if (auto st = srv->Run(); !st) {
    logging::Error("Server error: " + st.error().Message());
    closeCache(**cache);
    closeStorage(*storage);
    // Requests may still be running after a failed drain; the process ends without
    // waiting for them, so the server is not torn down.
    (void)srv.release();
    return 1;
  }
  logging::Info("Shutdown complete");
  closeCache(**cache);
  closeStorage(*storage);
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
