// korvane-sync's start-up, in order: the command line, logging, the environment
// file, the configuration, the database, the components, the command, and the
// closing steps after a command that returned normally.

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cmd/sync/app.hpp"
#include "cmd/sync/program.hpp"
#include "internal/backend/caching_dispatcher.hpp"
#include "internal/backend/cesar2/client.hpp"
#include "internal/backend/dispatcher.hpp"
#include "internal/config/config.hpp"
#include "internal/core/terminal_text.hpp"
#include "internal/core/text.hpp"
#include "internal/ent/pool_client.hpp"
#include "internal/logging/logging.hpp"
#include "internal/sync/adapters.hpp"

namespace korvane::synccmd {
namespace {

constexpr std::string_view kSyncConcurrency = "SYNC_CONCURRENCY";
// The start-up's check that the database answers: a server that accepts the
// connection and then says nothing must not hold the program for ever.
constexpr auto kStartupPingTimeout = std::chrono::seconds(15);

// True once a signal interrupted the daemon's start-up: each stage then stops,
// and what was opened closes as the stages return.
bool interrupted(const ShutdownSignals* signals) { return signals != nullptr && signals->Interrupted(); }

// The environment file into the program's environment. The path that was
// loaded (nothing when the default file could not be read), or the exit status.
std::expected<std::optional<std::string>, int> loadEnvironment(Program& p, const Options& o) {
  const std::string path = o.env.empty() ? std::string(kDefaultEnvFile) : o.env;
  auto st = loadEnvFile(path, p.env, p.export_variable);
  if (st) {
    logging::WithField("env_file", path).Debug("Loaded env file");
    return path;
  }
  const std::string shown_path = core::SafeTerminalText(path);
  const std::string reason = core::SafeTerminalText(st.error().Message());
  if (!o.env.empty()) {
    p.err << fmt::format("Error: cannot read env file: {}\n  {}\n", shown_path, reason);
    return std::unexpected(kExitFailure);
  }
  p.err << fmt::format("Warning: env file not found: {}\n", shown_path)
        << "  Config will come from environment variables only.\n"
        << "  Use --env /path/to/file to specify an env file.\n\n";
  return std::nullopt;
}

// SYNC_CONCURRENCY overrides -concurrency when it is a whole number above 0.
std::int64_t effectiveConcurrency(const Program& p, const Options& o) {
  if (auto v = lookupEnv(p.env, kSyncConcurrency)) {
    if (auto n = core::ParseInt64(*v); n && *n > 0) {
      return *n;
    }
  }
  return o.concurrency;
}

int runCommand(App& app, const std::string& command) {
  if (command == "daemon") {
    return runDaemon(app);
  }
  if (command == "network-import") {
    return runNetworkImport(app);
  }
  if (command == "sites-import") {
    return runSitesImport(app);
  }
  if (command == "postnummer") {
    return runPostnummer(app);
  }
  return runOrganizationCommand(app, command);
}

}  // namespace

int importFatal(const App& app, std::string_view message) {
  app.program.log.Print("fatal: " + core::SafeTerminalText(message));
  return kExitFailure;
}

namespace {

// The run after the command line was read. `signals` is set for the daemon.
int runCommandLine(Program& p, const CommandLine& cl, ShutdownSignals* signals) {
  const Options& o = cl.options;
  logging::Init(o.log_level);
  auto loaded = loadEnvironment(p, o);
  if (!loaded) {
    return loaded.error();
  }
  if (interrupted(signals)) {
    return kExitFailure;
  }
  // Checked once the environment file has had its say on SYNC_CONCURRENCY: the
  // daemon and sync-all cannot run with fewer than one task.
  const std::int64_t concurrency = effectiveConcurrency(p, o);
  if (concurrency < 1) {
    return RefuseFlagValue(p.name, p.err, "concurrency", std::to_string(o.concurrency), "must be at least 1");
  }
  if (concurrency > std::numeric_limits<int>::max()) {
    return RefuseFlagValue(p.name, p.err, "concurrency", std::to_string(concurrency), "value out of range");
  }
  auto cfg = config::LoadFromEnv(p.env, [&p](std::string_view line) { p.err << line; });
  if (!cfg) {
    WriteConfigurationReport(p.err, cfg.error(), *loaded, p.env);
    return kExitFailure;
  }
  if (interrupted(signals)) {
    return kExitFailure;
  }

  // The program owns the pool and is the only one to close it; everything below
  // borrows it.
  auto db = pool::Pool::Open(pool::Settings{.connection_string = cfg->Database.ConnectionString()});
  if (!db) {
    logging::WithField("error", db.error()).Error("Failed to connect to database");
    return kExitFailure;
  }
  const core::Context startup = signals != nullptr ? signals->StartupContext() : core::Context::Background();
  if (auto st = (*db)->PingWithin(startup, kStartupPingTimeout); !st) {
    if (!interrupted(signals)) {
      logging::WithField("error", st.error()).Error("Failed to ping database");
    }
    return kExitFailure;
  }
  if (interrupted(signals)) {
    return kExitFailure;
  }
  ent::Client ent_client = ent::NewClient(**db);
  // Built also when CESAR2 is switched off in the configuration.
  auto cesar2_client = cesar2::NewBulkClient(cfg->Backends.CESAR2);
  auto dispatcher = backend::NewDispatcher();
  dispatcher->Register(*cesar2_client);
  auto caching = backend::NewCachingDispatcher(*dispatcher, ent_client, **db);
  storage::Storage storage = storage::Storage::NewFromDB(**db);
  auto client_seam = sync::NewCESAR2ClientAdapter(*cesar2_client);
  auto cache_seam = sync::NewCacheDispatcherAdapter(*caching);
  auto service = sync::NewService(ent_client, *cache_seam, *client_seam);
  service->SetStorage(&storage);
  service->SetConcurrency(static_cast<int>(concurrency));

  App app{.program = p, .options = o, .storage = storage, .service = *service, .signals = signals};
  const int status = runCommand(app, cl.command);
  if (status != 0) {
    return status;
  }
  // Closing in reverse order: the Service first (its daemon has stopped), then
  // the pool, once. The entity client and Storage only borrow the pool.
  service.reset();
  if (auto st = (*db)->Close(); !st) {
    logging::WithField("error", st.error()).Warn("Failed to close database connection");
  }
  return 0;
}

}  // namespace

int Run(Program& p, std::span<const std::string> arguments) {
  auto cl = ParseCommandLine(p.name, arguments, p.err);
  if (!cl) {
    return cl.error();
  }
  if (cl->command != "daemon") {
    // The other commands keep the signals' default action: they end at once.
    return runCommandLine(p, *cl, nullptr);
  }
  // Before anything can start a thread.
  auto signals = ShutdownSignals::New();
  if (!signals) {
    p.err << "Error: cannot watch signals: " << signals.error().Message() << "\n";
    return kExitFailure;
  }
  const int status = runCommandLine(p, *cl, signals->get());
  const std::optional<int> signal = (*signals)->Interrupted();
  signals->reset();
  if (!signal) {
    return status;
  }
  if (p.end_with_signal) {
    p.end_with_signal(*signal);
  }
  return 128 + *signal;
}

}  // namespace korvane::synccmd
