// A stand-in for `korvane-sync manage` in the terminal tests: runs the manager and
// ends as the command does (exit 0 after a normal end; "TUI error: %v" on standard
// error and exit 1 otherwise).
//
// Usage: tui_manage_driver PIDFILE. The process id goes to PIDFILE once the
// manager is about to start, so that the test can signal it. Without further
// settings the service is an in-memory fake of three organisations. With
// KORVANE_TUI_DSN (a database) and KORVANE_TUI_CESAR2_URL (a CESAR2 peer, user
// "korvane", password "secret") it is the real sync Service, built as the sync
// program builds it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "internal/backend/caching_dispatcher.hpp"
#include "internal/backend/cesar2/client.hpp"
#include "internal/backend/dispatcher.hpp"
#include "internal/ent/pool_client.hpp"
#include "internal/logging/logging.hpp"
#include "internal/storage/pool/pool.hpp"
#include "internal/sync/adapters.hpp"
#include "internal/sync/service.hpp"
#include "internal/tui/manage.hpp"
#include "internal/tui/service_adapter.hpp"
#include "tests/tui/fake_sync_service.hpp"

namespace {

using namespace korvane;
using tui::testing::FakeSyncService;
using tui::testing::Org;

// Logs from inside the sync, as the real pipeline does: none of it may reach the
// screen.
class LoggingService : public FakeSyncService {
 public:
  core::Status SyncOrganizationWithProgress(core::Context& ctx, std::string_view backend, std::string_view id,
                                            const tui::ProgressFunc& progress) override {
    logging::Info("LOGGED-DURING-SYNC");
    return FakeSyncService::SyncOrganizationWithProgress(ctx, backend, id, progress);
  }
};

int finish(const core::Status& st) {
  if (!st) {
    std::fprintf(stderr, "TUI error: %s\n", st.error().Message().c_str());
    return 1;
  }
  return 0;
}

int runReal(const char* dsn, const char* cesar2_url) {
  auto db = pool::Pool::Open({.connection_string = dsn, .max_open = 4});
  if (!db) {
    std::fprintf(stderr, "open database: %s\n", db.error().Message().c_str());
    return 1;
  }
  ent::Client ent_client = ent::NewClient(**db);
  auto dispatcher = backend::NewDispatcher();
  auto caching = backend::NewCachingDispatcher(*dispatcher, ent_client, **db);
  config::CESAR2Config cfg;
  cfg.BaseURL = cesar2_url;
  cfg.Username = "korvane";
  cfg.Password = "secret";
  auto client = cesar2::NewBulkClient(cfg);
  auto client_seam = sync::NewCESAR2ClientAdapter(*client);
  auto cache_seam = sync::NewCacheDispatcherAdapter(*caching);
  auto service = sync::NewService(ent_client, *cache_seam, *client_seam);
  auto svc = tui::NewServiceAdapter(*service);
  auto ctx = core::Context::Background();
  return finish(tui::RunManageTUI(ctx, *svc));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tui_manage_driver PIDFILE\n", stderr);
    return 2;
  }
  {
    std::ofstream pidfile(argv[1]);
    pidfile << getpid() << '\n';
  }
  const char* dsn = std::getenv("KORVANE_TUI_DSN");
  const char* cesar2_url = std::getenv("KORVANE_TUI_CESAR2_URL");
  if (dsn != nullptr && cesar2_url != nullptr) {
    return runReal(dsn, cesar2_url);
  }
  LoggingService svc;
  svc.SetOrgs({Org("46", "Alfa Nät"), Org("47", "Malmö Stadsnät", false, 720), Org("48", "Åre Fiber")});
  svc.SetStages({"Fetching areas", "Syncing area links", "Fetching nodes"});
  auto ctx = core::Context::Background();
  return finish(tui::RunManageTUI(ctx, svc));
}
