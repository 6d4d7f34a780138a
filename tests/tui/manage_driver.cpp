// A stand-in for `korvane-sync manage` in the terminal tests: runs the manager over
// an in-memory service of three organisations and ends as the command does (exit 0
// after a normal end; "TUI error: %v" on standard error and exit 1 otherwise).
//
// Usage: tui_manage_driver PIDFILE. The process id goes to PIDFILE once the
// manager is about to start, so that the test can signal it.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "internal/logging/logging.hpp"
#include "internal/tui/manage.hpp"
#include "tests/tui/fake_sync_service.hpp"

namespace {

using korvane::tui::testing::FakeSyncService;
using korvane::tui::testing::Org;

// Logs from inside the sync, as the real pipeline does: none of it may reach the
// screen.
class LoggingService : public FakeSyncService {
 public:
  korvane::core::Status SyncOrganizationWithProgress(korvane::core::Context& ctx, std::string_view backend,
                                                     std::string_view id, const korvane::tui::ProgressFunc& progress) override {
    korvane::logging::Info("LOGGED-DURING-SYNC");
    return FakeSyncService::SyncOrganizationWithProgress(ctx, backend, id, progress);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tui_manage_driver PIDFILE\n", stderr);
    return 2;
  }
  LoggingService svc;
  svc.SetOrgs({Org("46", "Alfa Nät"), Org("47", "Malmö Stadsnät", false, 720), Org("48", "Åre Fiber")});
  svc.SetStages({"Fetching areas", "Syncing area links", "Fetching nodes"});
  {
    std::ofstream pidfile(argv[1]);
    pidfile << getpid() << '\n';
  }
  auto ctx = korvane::core::Context::Background();
  auto st = korvane::tui::RunManageTUI(ctx, svc);
  if (!st) {
    std::fprintf(stderr, "TUI error: %s\n", st.error().Message().c_str());
    return 1;
  }
  return 0;
}
