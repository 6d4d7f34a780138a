// The postnummer command: postal code to municipality pairs from the outside
// address database orbalin, then the municipality of the cached CESAR2 nodes.
// orbalin is only read; its address comes from ORBALIN_DB_URL and may carry a
// password, which no message shows.

#include <fmt/format.h>

#include "cmd/sync/app.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::synccmd {
namespace {

constexpr std::string_view kOrbalinURL = "ORBALIN_DB_URL";

int fatal(const core::Error& err, std::string_view message) {
  logging::WithField("error", err).Log(logging::Level::Fatal, message);
  return kExitFailure;
}

}  // namespace

int runPostnummer(App& app) {
  const std::string url(lookupEnv(app.program.env, kOrbalinURL).value_or(""));
  if (url.empty()) {
    app.program.err << "Error: ORBALIN_DB_URL environment variable is required\n"
                    << "Example: ORBALIN_DB_URL='postgres://user:password@host:5432/orbalin?sslmode=disable'\n";
    return kExitFailure;
  }
  auto orbalin = pool::Pool::Open(pool::Settings{.connection_string = url, .max_open = 2, .max_idle = 1});
  if (!orbalin) {
    return fatal(orbalin.error(), "Failed to open orbalin DB");
  }
  if (auto st = (*orbalin)->Ping(core::Context::Background()); !st) {
    return fatal(st.error(), "Failed to ping orbalin DB");
  }
  auto count = app.storage.SyncPostnummerKommun(core::Context::Background(), **orbalin);
  if (!count) {
    return fatal(count.error(), "Postnummer sync failed");
  }
  app.program.out << fmt::format("Synced {} postnummer\u2192kommun mappings. Cached nodes kommun backfilled.\n",
                                 *count);
  app.program.out.flush();
  // This command's own connection goes first; its closing cannot fail in a way
  // that matters here.
  (void)(*orbalin)->Close();
  return 0;
}

}  // namespace korvane::synccmd
