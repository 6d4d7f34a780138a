#include "internal/server/handlers/shapefile_import/fmo_admin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <vector>

#include <fmt/format.h>
#include <pqxx/nontransaction>
#include <pqxx/result>

#include "internal/core/stored_time.hpp"
#include "internal/core/text.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/handlers/respond.hpp"
#include "internal/server/handlers/respond_envelope.hpp"
#include "internal/server/handlers/shapefile_import/fmo_admin_multipart.hpp"
#include "internal/server/handlers/shapefile_import/fmo_admin_tool.hpp"

extern char** environ;

namespace korvane::handlers {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBatchColumns =
    "SELECT id, source_type, COALESCE(source_file, ''), COALESCE(source_checksum, ''), status,"
    " total_records, created_count, updated_count, deleted_count, unchanged_count, error_count,"
    " error_message, extract(epoch from started_at)::text, extract(epoch from completed_at)::text"
    " FROM fiber_area_import_batches";
const std::string kListBatchesSQL = std::string(kBatchColumns) + " ORDER BY started_at DESC LIMIT $1";
const std::string kListBatchesBySourceSQL =
    std::string(kBatchColumns) + " WHERE source_type = $1 ORDER BY started_at DESC LIMIT $2";
const std::string kLatestBatchSQL =
    std::string(kBatchColumns) + " WHERE source_type = $1 ORDER BY started_at DESC LIMIT 1";
constexpr const char* kRunningCountSQL = "SELECT COUNT(*) FROM fiber_area_import_batches WHERE status = 'running'";
// The newest batch before the tool starts: under the import lock, every batch row
// after it belongs to the run this request starts.
constexpr const char* kLastBatchIDSQL = "SELECT COALESCE(max(id), 0) FROM fiber_area_import_batches";
constexpr const char* kFailEndedRunSQL =
    "UPDATE fiber_area_import_batches SET status = 'failed', error_message = $1, completed_at = now()"
    " WHERE id > $2 AND source_type = $3 AND status = 'running'";
// How long marking an ended run may take; the request may be gone already.
constexpr auto kFailEndedRunTimeout = std::chrono::seconds(10);
// One key for "a shapefile import runs", shared by every server process.
constexpr const char* kTryLockSQL = "SELECT pg_try_advisory_lock(hashtext('korvane.shapefile_import'))";
constexpr const char* kUnlockSQL = "SELECT pg_advisory_unlock(hashtext('korvane.shapefile_import'))";

constexpr std::int64_t kDefaultBatchLimit = 20;
constexpr const char* kUploadName = "upload.zip";

// The environment variables of the server the tool may see; the rest (API keys,
// supplier credentials) stays out.
bool allowedVariable(std::string_view name) {
  return name == "PATH" || name == "HOME" || name == "LANG" || name == "TZ" || name.starts_with("LC_") ||
         name.starts_with("PGSSL");
}

core::Result<ImportBatchResult> scanBatch(const pqxx::row& row) {
  try {
    ImportBatchResult b;
    b.ID = row[0].as<std::int64_t>();
    b.SourceType = row[1].as<std::string>();
    b.SourceFile = row[2].as<std::string>();
    b.SourceChecksum = row[3].as<std::string>();
    b.Status = row[4].as<std::string>();
    b.TotalRecords = row[5].as<std::int64_t>();
    b.CreatedCount = row[6].as<std::int64_t>();
    b.UpdatedCount = row[7].as<std::int64_t>();
    b.DeletedCount = row[8].as<std::int64_t>();
    b.UnchangedCount = row[9].as<std::int64_t>();
    b.ErrorCount = row[10].as<std::int64_t>();
    b.ErrorMessage = row[11].get<std::string>();
    auto started = core::ParseStoredEpoch(row[12].as<std::string>());
    if (!started) return core::Fail(started.error());
    b.StartedAt = *started;
    if (!row[13].is_null()) {
      auto completed = core::ParseStoredEpoch(row[13].as<std::string>());
      if (!completed) return core::Fail(completed.error());
      b.CompletedAt = *completed;
    }
    return b;
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
}

// A date (YYYY-MM-DD) or an RFC 3339 time: nothing else may reach the tool's command
// line, where a leading "-" would read as an option.
bool validValidFrom(const std::string& v) {
  static const std::regex kDate(R"(\d{4}-\d{2}-\d{2})");
  static const std::regex kTime(R"(\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
  if (std::regex_match(v, kDate)) {
    return core::ParseRFC3339(v + "T00:00:00Z").has_value();
  }
  return std::regex_match(v, kTime) && core::ParseRFC3339(v).has_value();
}

// The per-request directory and everything in it, removed on every way out.
class TempDir {
 public:
  static core::Result<TempDir> Make(const std::string& root_setting) {
    std::string root = root_setting;
    if (root.empty()) {
      // The platform's temporary folder, as the process has it now, like any other
      // program's; not a setting of the server's.
      const char* t = std::getenv("TMPDIR");
      root = (t != nullptr && *t != '\0') ? t : "/tmp";
    }
    std::string templ = root + "/fmo-import-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      return core::Fail(core::Error(std::strerror(errno)));
    }
    return TempDir(std::move(templ));
  }
  TempDir(TempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  const std::string& Path() const { return path_; }

 private:
  explicit TempDir(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

// The upload file, written as the body arrives.
class UploadFile {
 public:
  explicit UploadFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666)) {}
  ~UploadFile() { Close(); }
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;
  bool Valid() const { return fd_ >= 0; }
  core::Status Write(std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return core::Fail(core::Error(std::strerror(errno)));
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  core::Status Close() {
    if (fd_ < 0) return {};
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return core::Fail(core::Error(std::strerror(errno)));
    return {};
  }

 private:
  int fd_;
};

// Holds the import lock on a connection of its own for as long as it lives.
class ImportLock {
 public:
  // True when this request may import; a database failure lets it go ahead, as the
  // running-row check does.
  static bool Take(pool::Pool& db, const core::Context& ctx, std::optional<pool::Lease>& lease) {
    auto l = db.Acquire(ctx);
    if (!l) {
      logging::WithField("error", l.error()).Warn("Shapefile import lock unavailable");
      return true;
    }
    try {
      pqxx::nontransaction tx(l->Connection());
      if (!tx.exec1(kTryLockSQL)[0].as<bool>()) return false;
    } catch (const std::exception& e) {
      logging::WithField("error", l->Failure(e)).Warn("Shapefile import lock unavailable");
      return true;
    }
    lease.emplace(std::move(*l));
    return true;
  }
  static void Release(std::optional<pool::Lease>& lease) {
    if (!lease) return;
    try {
      pqxx::nontransaction tx(lease->Connection());
      tx.exec1(kUnlockSQL);
    } catch (const std::exception&) {
      // Closing the session releases the lock.
      lease->Discard();
    }
    lease.reset();
  }
};

// The newest batch id, or nullopt when it cannot be read (the run then cannot be
// told apart and is left to the tool).
std::optional<std::int64_t> lastBatchID(pool::Pool& db, const core::Context& ctx) {
  auto lease = db.Acquire(ctx);
  if (!lease) {
    logging::WithField("error", lease.error()).Warn("Shapefile import: reading the last batch failed");
    return std::nullopt;
  }
  try {
    pqxx::nontransaction tx(lease->Connection());
    return tx.exec1(kLastBatchIDSQL)[0].as<std::int64_t>();
  } catch (const std::exception& e) {
    logging::WithField("error", lease->Failure(e)).Warn("Shapefile import: reading the last batch failed");
    return std::nullopt;
  }
}

// Marks failed the batch a tool ended here left 'running': killed inside a
// statement, it could not do so itself, and its row would refuse every later
// import. The import lock is still held, so no other run's row can match.
void failEndedRun(pool::Pool& db, std::int64_t after_id, const std::string& source_type, const std::string& reason) {
  const core::Context ctx = core::Context::Background().WithTimeout(kFailEndedRunTimeout);
  auto lease = db.Acquire(ctx);
  if (!lease) {
    logging::WithField("error", lease.error()).Error("Shapefile import: could not mark the ended run's batch failed");
    return;
  }
  try {
    pqxx::nontransaction tx(lease->Connection());
    const pqxx::result res = tx.exec_params(kFailEndedRunSQL, reason, after_id, source_type);
    if (res.affected_rows() > 0) {
      logging::WithFields({{"source_type", source_type}, {"reason", reason}})
          .Warn("Shapefile import: batch of the ended run marked failed");
    }
  } catch (const std::exception& e) {
    logging::WithField("error", lease->Failure(e))
        .Error("Shapefile import: could not mark the ended run's batch failed");
  }
}

std::string baseName(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// What the form asks for, checked.
struct ImportRequest {
  std::string source_type;
  std::string valid_from;  // empty when not given
  // The base name of the client's file: the name the batch records and the log shows.
  std::string client_file;
};

// The file part written to `upload_path` as the body arrives, and the form's text
// fields. Answers `w` and gives nullopt when the form cannot be read or written.
std::optional<MultipartForm> receiveUpload(Request& r, const std::string& upload_path, Response& w) {
  auto boundary = MultipartBoundary(r.Header("Content-Type"));
  if (!boundary) {
    respondError(w, 400, "failed to parse multipart form: " + boundary.error().Message());
    return std::nullopt;
  }
  UploadFile upload(upload_path);
  if (!upload.Valid()) {
    respondError(w, 500, fmt::format("failed to save upload: {}", std::strerror(errno)));
    return std::nullopt;
  }
  std::size_t body_offset = 0;
  const BodyRead read = r.read_body ? BodyRead(r.read_body) : BodyRead([&](char* buf, std::size_t size) {
    const std::size_t n = std::min(size, r.body.size() - body_offset);
    std::memcpy(buf, r.body.data() + body_offset, n);
    body_offset += n;
    return core::Result<std::size_t>(n);
  });
  auto form = ReadMultipartForm(read, *boundary, "file", [&](std::string_view piece) { return upload.Write(piece); });
  if (!form) {
    if (form.error().Is(kBodyTooLarge)) {
      respondError(w, 413, "upload larger than 2 GiB");
    } else if (form.error().Is(kMultipartSinkFailed)) {
      respondError(w, 500, "failed to write upload: " + form.error().Message());
    } else {
      respondError(w, 400, "failed to parse multipart form: " + form.error().Message());
    }
    return std::nullopt;
  }
  if (auto st = upload.Close(); !st) {
    respondError(w, 500, "failed to write upload: " + st.error().Message());
    return std::nullopt;
  }
  return std::move(*form);
}

// The import's fields, from the form or else the query. Answers `w` and gives
// nullopt when one is missing or malformed.
std::optional<ImportRequest> importRequest(const MultipartForm& form, const Request& r, Response& w) {
  auto formValue = [&](const char* name) {
    auto it = form.values.find(name);
    return it != form.values.end() ? it->second : std::string(r.Query(name));
  };
  ImportRequest req;
  req.source_type = formValue("source_type");
  req.valid_from = formValue("valid_from");
  if (req.source_type.empty()) {
    respondError(w, 400, "source_type is required");
    return std::nullopt;
  }
  if (req.source_type != "telia_twf" && req.source_type != "telia_fmo") {
    respondError(w, 400, "source_type must be telia_twf or telia_fmo");
    return std::nullopt;
  }
  if (!form.has_file) {
    respondError(w, 400, "file is required");
    return std::nullopt;
  }
  if (!req.valid_from.empty() && !validValidFrom(req.valid_from)) {
    respondError(w, 400, "valid_from must be a date (YYYY-MM-DD) or an RFC 3339 time");
    return std::nullopt;
  }
  req.client_file = baseName(form.file_name);
  return req;
}

// Whether a batch row says an import is running. A database failure counts as
// none, as the lock does.
bool runningImportRecorded(pool::Pool& db, const core::Context& ctx) {
  auto lease = db.Acquire(ctx);
  if (!lease) return false;
  try {
    pqxx::nontransaction tx(lease->Connection());
    return tx.exec1(kRunningCountSQL)[0].as<std::int64_t>() > 0;
  } catch (const std::exception& e) {
    logging::WithField("error", lease->Failure(e)).Warn("Running-import check failed");
  }
  return false;
}

// The tool's command line in its environment, with the server's effective
// database settings and an allow-listed part of the server's own environment.
ToolCommand importCommand(const std::string& venv_dir, const config::DatabaseConfig& database, const ImportRequest& req,
                          const std::string& shapefile) {
  std::string venv = venv_dir;
  while (venv.size() > 1 && venv.back() == '/') venv.pop_back();
  const fs::path venv_path = fs::absolute(venv).lexically_normal();
  ToolCommand cmd;
  cmd.program = (venv_path / "bin" / "python").string();
  cmd.args = {"-m", "shapeimport", req.source_type == "telia_twf" ? "import-twf" : "import-fmo", shapefile,
              "--refresh"};
  if (!req.valid_from.empty()) {
    cmd.args.push_back("--valid-from");
    cmd.args.push_back(req.valid_from);
  }
  cmd.dir = venv_path.parent_path().parent_path().string();
  // Handed on to the child as the server has it: the child's environment, not a
  // setting of the server's.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (allowedVariable(name) && name != "PATH") cmd.env.emplace_back(entry);
  }
  const char* path = std::getenv("PATH");
  cmd.env.push_back("PATH=" + (venv_path / "bin").string() + ":" +
                    ((path != nullptr && *path != '\0') ? path : "/usr/local/bin:/usr/bin:/bin"));
  cmd.env.push_back("VIRTUAL_ENV=" + venv_path.string());
  cmd.env.push_back("DB_HOST=" + database.Host);
  cmd.env.push_back("DB_PORT=" + std::to_string(database.Port));
  cmd.env.push_back("DB_NAME=" + database.Database);
  cmd.env.push_back("DB_USER=" + database.User);
  cmd.env.push_back("DB_PASSWORD=" + database.Password);
  cmd.env.push_back("DB_SSLMODE=" + database.SSLMode);
  // The name the batch records: the operator's own file, not the temporary path.
  cmd.env.push_back("SHAPEIMPORT_SOURCE_FILE=" + req.client_file.substr(0, req.client_file.find('\0')));
  return cmd;
}

// Runs the tool under the handler's limits, ended early when the request is
// abandoned, and marks failed the batch of a run ended here. Answers `w` and gives
// false when the tool failed.
bool runImport(pool::Pool& db, Request& r, const ToolCommand& cmd, const ImportRequest& req,
               const FMOAdminOptions& options, Response& w) {
  logging::WithFields({{"command", cmd.program},
                       {"args", joined(cmd.args)},
                       {"source_type", req.source_type},
                       {"file", req.client_file}})
      .Info("Starting shapefile import");

  ToolLimits limits;
  limits.deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.tool_timeout);
  limits.grace = options.tool_grace;
  limits.abandoned = [&r] { return r.ctx.Done() || (r.client_gone && r.client_gone()); };
  const std::optional<std::int64_t> last_batch = lastBatchID(db, r.ctx);
  const ToolRun run = RunTool(cmd, limits);
  if (run.ended && last_batch) {
    failEndedRun(db, *last_batch, req.source_type, run.error);
  }
  if (!run.error.empty()) {
    logging::WithFields({{"error", run.error}, {"output", run.output}}).Error("Shapefile import failed");
    respondError(w, 500, fmt::format("import failed: {}\n{}", run.error, run.output));
    return false;
  }
  logging::WithField("output", run.output).Info("Shapefile import completed");
  return true;
}

// The answer of a completed import: the newest batch of its source type.
void answerLatestBatch(pool::Pool& db, const core::Context& ctx, const std::string& source_type, Response& w) {
  auto lease = db.Acquire(ctx);
  if (!lease) {
    respondError(w, 500, "import completed but failed to query result: " + lease.error().Message());
    return;
  }
  core::Result<ImportBatchResult> batch = core::Fail(core::Error("sql: no rows in result set"));
  try {
    pqxx::nontransaction tx(lease->Connection());
    const pqxx::result rows = tx.exec_params(kLatestBatchSQL, source_type);
    if (!rows.empty()) batch = scanBatch(rows[0]);
  } catch (const std::exception& e) {
    batch = core::Fail(lease->Failure(e));
  }
  if (!batch) {
    respondError(w, 500, "import completed but failed to query result: " + batch.error().Message());
    return;
  }
  respondData(w, [&](core::JSONWriter& out) {
    out.BeginObject().Key("batch");
    WriteJSON(out, *batch);
    out.EndObject();
  });
}

}  // namespace

void WriteJSON(core::JSONWriter& w, const ImportBatchResult& v) {
  w.BeginObject().Field("id", static_cast<long long>(v.ID)).Field("source_type", v.SourceType);
  w.Field("source_file", v.SourceFile);
  if (!v.SourceChecksum.empty()) {
    w.Field("source_checksum", v.SourceChecksum);
  }
  w.Field("status", v.Status)
      .Field("total_records", static_cast<long long>(v.TotalRecords))
      .Field("created_count", static_cast<long long>(v.CreatedCount))
      .Field("updated_count", static_cast<long long>(v.UpdatedCount))
      .Field("deleted_count", static_cast<long long>(v.DeletedCount))
      .Field("unchanged_count", static_cast<long long>(v.UnchangedCount))
      .Field("error_count", static_cast<long long>(v.ErrorCount))
      .Field("error_message", v.ErrorMessage)
      .Field("started_at", core::FormatRFC3339Nano(v.StartedAt));
  w.Key("completed_at");
  if (v.CompletedAt) {
    w.String(core::FormatRFC3339Nano(*v.CompletedAt));
  } else {
    w.Null();
  }
  w.EndObject();
}

FMOAdminHandler::FMOAdminHandler(pool::Pool& db, std::string venvDir, config::DatabaseConfig database,
                                 FMOAdminOptions options)
    : db_(db), venvDir_(std::move(venvDir)), database_(std::move(database)), options_(std::move(options)) {}

std::unique_ptr<FMOAdminHandler> NewFMOAdminHandler(pool::Pool& db, std::string venvDir,
                                                    config::DatabaseConfig database) {
  return std::make_unique<FMOAdminHandler>(db, std::move(venvDir), std::move(database));
}

Response FMOAdminHandler::ListBatches(Request& r) {
  std::int64_t limit = kDefaultBatchLimit;
  if (auto v = core::ParseInt64(r.Query("limit")); v && *v >= 1 && *v <= 100) {
    limit = *v;
  }
  const std::string source_type(r.Query("source_type"));
  Response w;
  auto lease = db_.Acquire(r.ctx);
  if (!lease) {
    respondError(w, 500, "failed to query batches: " + lease.error().Message());
    return w;
  }
  pqxx::result rows;
  try {
    pqxx::nontransaction tx(lease->Connection());
    rows = source_type.empty() ? tx.exec_params(kListBatchesSQL, limit)
                               : tx.exec_params(kListBatchesBySourceSQL, source_type, limit);
  } catch (const std::exception& e) {
    respondError(w, 500, "failed to query batches: " + lease->Failure(e).Message());
    return w;
  }
  std::vector<ImportBatchResult> batches;
  for (const auto& row : rows) {
    auto b = scanBatch(row);
    if (!b) {
      respondError(w, 500, "failed to scan batch: " + b.error().Message());
      return w;
    }
    batches.push_back(std::move(*b));
  }
  respondData(w, [&](core::JSONWriter& out) {
    out.BeginObject().Key("batches").BeginArray();
    for (const auto& b : batches) WriteJSON(out, b);
    out.EndArray().EndObject();
  });
  return w;
}

Response FMOAdminHandler::ImportShapefile(Request& r) {
  Response w;
  // The directory comes first: the upload is written into it while it arrives.
  auto dir = TempDir::Make(options_.temp_root);
  if (!dir) {
    respondError(w, 500, "failed to create temp dir: " + dir.error().Message());
    return w;
  }
  const std::string upload_path = dir->Path() + "/" + kUploadName;
  const std::optional<MultipartForm> form = receiveUpload(r, upload_path, w);
  if (!form) return w;
  const std::optional<ImportRequest> req = importRequest(*form, r, w);
  if (!req) return w;

  std::optional<pool::Lease> lock;
  if (!ImportLock::Take(db_, r.ctx, lock)) {
    respondError(w, 409, "an import is already running");
    return w;
  }
  struct Unlock {
    std::optional<pool::Lease>& lease;
    ~Unlock() { ImportLock::Release(lease); }
  } unlock{lock};
  if (runningImportRecorded(db_, r.ctx)) {
    respondError(w, 409, "an import is already running");
    return w;
  }

  auto shp = extractAndFindShapefile(upload_path, dir->Path(), options_.extract);
  if (!shp) {
    respondError(w, 400, shp.error().Message());
    return w;
  }
  const ToolCommand cmd = importCommand(venvDir_, database_, *req, *shp);
  if (!runImport(db_, r, cmd, *req, options_, w)) return w;
  answerLatestBatch(db_, r.ctx, req->source_type, w);
  return w;
}

}  // namespace korvane::handlers
