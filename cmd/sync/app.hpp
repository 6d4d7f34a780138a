#pragma once
// What every command of korvane-sync gets once the start-up has built it: the
// program's streams and environment, the flags, and the components over the one
// database pool. The entry point owns all of them; commands borrow.

#include <string>

#include "cmd/sync/command_line.hpp"
#include "cmd/sync/program.hpp"
#include "cmd/sync/shutdown_signals.hpp"
#include "internal/storage/pool/pool.hpp"
#include "internal/storage/storage.hpp"
#include "internal/sync/service.hpp"

namespace korvane::synccmd {

struct App {
  Program& program;
  const Options& options;
  storage::Storage& storage;
  sync::Service& service;
  // Set for the daemon only: watched before anything started.
  ShutdownSignals* signals = nullptr;
};

// The organisation commands and the manager (org_commands.cpp, daemon.cpp).
int runDaemon(App& app);
int runOrganizationCommand(App& app, const std::string& command);

// The imports (network_import_command.cpp, sites_import.cpp, postnummer_command.cpp).
int runNetworkImport(App& app);
int runSitesImport(App& app);
int runPostnummer(App& app);

// A fatal failure of the file imports: one plain line on standard error with
// the level and the message (control characters replaced); the exit status.
int importFatal(const App& app, std::string_view message);

}  // namespace korvane::synccmd
