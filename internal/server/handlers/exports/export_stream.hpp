#pragma once
// The streamed JSON-array answer of the area exports: status 200 with Content-Type
// "application/json" and X-Content-Type-Options "nosniff" goes out first, then the
// export writes the array as rows arrive, then one plain line on the process's plain
// logger (standard error) tells how it went:
//   PERF <name>: <n> rows in <duration>
//   ERROR streaming <what> (after <n> rows, <duration>): <error>
// A failure after the status went out cannot change the answer: the stream reports
// it, and the server then ends the transfer without its final chunk, so the client
// sees a cut body rather than a complete one.

#include <functional>
#include <string>
#include <string_view>

#include "internal/core/context.hpp"
#include "internal/core/duration.hpp"
#include "internal/logging/plain_logger.hpp"
#include "internal/server/handlers/response.hpp"
#include "internal/storage/export_rows.hpp"

namespace korvane::handlers {

// The elapsed time of an export as the PERF and ERROR lines write it: whole
// milliseconds below a second ("850ms"), hundredths of a second above ("1.52s",
// "2.3s", "1m5.25s").
std::string compactDuration(core::Duration d);

struct ExportStreamNames {
  std::string_view perf;   // "stream-fiber-areas"
  std::string_view error;  // "fiber areas"
};

// Runs the export into the response body; `ctx` is the request's.
using ExportFn = std::function<storage::StreamResult(const core::Context& ctx, const storage::ByteSink& sink)>;

// The answer that streams `run`'s array. `log` must outlive the answer.
Response streamedExport(const core::Context& ctx, const logging::PlainLogger& log, ExportStreamNames names,
                        ExportFn run);

}  // namespace korvane::handlers
