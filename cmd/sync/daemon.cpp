// The daemon command: the Service's loop until the first SIGINT or SIGTERM.

#include "cmd/sync/app.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::synccmd {

int runDaemon(App& app) {
  core::Context ctx = core::Context::Background().WithCancel();
  if (auto st = app.service.Start(ctx, app.options.check_interval); !st) {
    logging::WithField("error", st.error()).Error("Failed to start sync service");
    return kExitFailure;
  }
  if (!app.signals->Started()) {
    // A signal during the start-up: the cycle that just began is cut off, not
    // finished, and the caller ends the process with the signal.
    ctx.Cancel();
    app.service.Stop();
    return kExitFailure;
  }
  logging::WithField("check_interval", core::FormatDuration(app.options.check_interval)).Info("Sync daemon started");
  const int signal = app.signals->Wait();
  logging::WithField("signal", signalDescription(signal)).Info("Received shutdown signal");
  // The context stays live while Stop waits, so a running cycle finishes its
  // work instead of being cut off half-way.
  app.service.Stop();
  ctx.Cancel();
  return 0;
}

}  // namespace korvane::synccmd
