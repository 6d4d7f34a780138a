#pragma once
// The shapefile import endpoints: ImportShapefile takes a ZIP delivery of TWF price
// zones or FMO areas, unpacks it and runs the import tool on it (python -m
// shapeimport in the tool's virtual environment); ListBatches lists the import runs
// the tool recorded in fiber_area_import_batches. The tool writes that table: an
// import counts as running while a batch row says 'running'.
//
// One import runs at a time: beside the running-row check, a session advisory lock
// is held for the whole import, so two uploads that arrive together (before the
// first tool has written its row) cannot both start, whichever process serves them.
// When the server ends the tool (time limit, client gone) it marks that run's batch
// failed itself, still under the lock, since a tool killed inside a statement
// cannot. A row left 'running' by a server that died blocks later imports until an
// operator clears it.
//
// The upload is streamed to disk under a fixed name; the client's file name (its
// base name) is logged and handed to the tool as the batch's source file. The tool
// gets a short allow-listed environment with the server's effective database
// settings, never the server's whole environment.
//
// Safe for concurrent requests; holds no state between requests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/config/config.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/core/time_format.hpp"
#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"
#include "internal/server/handlers/shapefile_import/fmo_admin_extract.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::handlers {

// Most bytes of an upload request body.
inline constexpr std::uint64_t kMaxShapefileUploadBytes = std::uint64_t{2} << 30;

// One row of fiber_area_import_batches.
struct ImportBatchResult {
  std::int64_t ID = 0;
  std::string SourceType;
  std::string SourceFile;
  std::string SourceChecksum;  // left out of the JSON when empty
  std::string Status;
  std::int64_t TotalRecords = 0;
  std::int64_t CreatedCount = 0;
  std::int64_t UpdatedCount = 0;
  std::int64_t DeletedCount = 0;
  std::int64_t UnchangedCount = 0;
  std::int64_t ErrorCount = 0;
  std::optional<std::string> ErrorMessage;
  core::TimePoint StartedAt{};
  std::optional<core::TimePoint> CompletedAt;
};

void WriteJSON(core::JSONWriter& w, const ImportBatchResult& v);

// What tests change; the server uses the defaults.
struct FMOAdminOptions {
  std::chrono::nanoseconds tool_timeout = std::chrono::minutes(5);
  // Between SIGTERM and SIGKILL when the tool is ended.
  std::chrono::nanoseconds tool_grace = std::chrono::seconds(5);
  ExtractLimits extract;
  // Where the per-request directory is made; empty: TMPDIR, else /tmp.
  std::string temp_root;
};

class FMOAdminHandler {
 public:
  // `venvDir`: the tool's Python environment, relative to the working directory
  // unless absolute. `database`: the server's effective database settings, handed to
  // the tool as DB_*.
  FMOAdminHandler(pool::Pool& db, std::string venvDir, config::DatabaseConfig database, FMOAdminOptions options = {});

  // GET: the latest batches, `limit` (1 to 100, else 20), optional `source_type`.
  Response ListBatches(Request& r);
  // POST multipart form: `source_type`, `file`, optional `valid_from`. Blocks while
  // the tool runs. Reads the body through r.read_body when the server streams it,
  // else from r.body.
  Response ImportShapefile(Request& r);

 private:
  pool::Pool& db_;
  std::string venvDir_;
  config::DatabaseConfig database_;
  FMOAdminOptions options_;
};

std::unique_ptr<FMOAdminHandler> NewFMOAdminHandler(pool::Pool& db, std::string venvDir,
                                                    config::DatabaseConfig database);

}  // namespace korvane::handlers
