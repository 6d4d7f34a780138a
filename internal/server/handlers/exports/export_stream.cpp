#include "internal/server/handlers/exports/export_stream.hpp"

#include <chrono>
#include <cstdint>
#include <ratio>

namespace korvane::handlers {

std::string compactDuration(core::Duration d) {
  if (d < std::chrono::seconds(1)) {
    return core::FormatDuration(std::chrono::round<std::chrono::milliseconds>(d));
  }
  return core::FormatDuration(std::chrono::round<std::chrono::duration<std::int64_t, std::centi>>(d));
}

Response streamedExport(const core::Context& ctx, const logging::PlainLogger& log, ExportStreamNames names,
                        ExportFn run) {
  Response w;
  w.status = 200;
  w.headers.Set("Content-Type", "application/json");
  w.headers.Set("X-Content-Type-Options", "nosniff");
  // Each write of the stream has the write time-out; the export as a whole has
  // none, so the request's deadline does not cut a long one short.
  w.stream = [ctx = ctx.WithoutDeadline(), &log, names, run = std::move(run)](const Response::Writer& write) {
    const auto start = std::chrono::steady_clock::now();
    const storage::StreamResult res = run(ctx, write);
    const std::string elapsed = compactDuration(std::chrono::steady_clock::now() - start);
    if (!res.status) {
      log.Printf("ERROR streaming {} (after {} rows, {}): {}", names.error, res.count, elapsed,
                 res.status.error().Message());
      return false;
    }
    log.Printf("PERF {}: {} rows in {}", names.perf, res.count, elapsed);
    return true;
  };
  return w;
}

}  // namespace korvane::handlers
