#pragma once
// The file call logger: the raw request and response bodies of every logged
// supplier call as files in one directory, for operators to read.
//
// Names: "<backend>_<category>_<time stamp>-request.xml" and
// "...-response.xml" ("...-response-<status>.xml" for a status of 400 or more),
// the time stamp being the UTC time of the request to the millisecond
// ("20250301T120509.042"). A request and its response share the stem, so they sort
// next to each other. Files are never overwritten: every call of the process gets
// a stem of its own ("<stem>_2", "<stem>_3", ... for further calls in the same
// millisecond) and keeps it for its response; files are created exclusively, and a
// name already on disk (another process, an earlier run) moves the call on to the
// next free stem. Directory mode 0750, file mode 0640.
//
// Safe for concurrent calls; the lock guards only the in-flight map, never a file
// operation.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "internal/backend/api_logger.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::backend {

class FileAPILogger final : public APILogger {
 public:
  using Clock = std::function<core::TimePoint()>;

  // The directory must exist (NewFileAPILogger makes it).
  explicit FileAPILogger(std::filesystem::path dir, Clock clock = nullptr);

  // Notes the call; writes the request file when there is a body. The write
  // error, if any.
  core::Status LogRequest(core::Context& ctx, const CorrelationID& id, std::string_view backend,
                          std::string_view api_name, const HTTPRequest& req, std::string_view body) override;
  // Writes the response file of a noted call with a non-empty body. The write
  // error, if any; nothing for a call that was never noted.
  core::Status LogResponse(core::Context& ctx, const CorrelationID& id, int status, const Headers& headers,
                           std::string_view body, core::Duration duration, const core::Error* call_error) override;
  // Nothing: files hold bodies only.
  core::Status SetParseResult(core::Context& ctx, const CorrelationID& id, bool success,
                              const std::vector<ParseEntry>& warnings, const std::vector<ParseEntry>& errors) override;

 private:
  struct fileLogEntry {
    std::string backend;
    std::string apiName;  // the category
    std::string ts;
    core::TimePoint created;
    int seq = 1;       // 1 for the plain stem, n for "<stem>_n"
    std::string stem;  // the name shared by the call's files
  };

  // Writes `suffix` under the entry's stem, or under the next free stem when that
  // name exists already (updating the entry and its in-flight copy).
  core::Status writeUnique(const CorrelationID& id, fileLogEntry& entry, std::string_view suffix, std::string_view body,
                           bool is_response);
  // The first stem from the entry's number on that no call of this process has
  // had; marks it taken and moves the entry's number there. Called with mu_ held.
  std::string reserveStem(fileLogEntry& entry);

  const std::filesystem::path dir_;
  const Clock clock_;

  std::mutex mu_;  // guards inflight_, stems_ and latest_ts_
  std::map<CorrelationID, fileLogEntry> inflight_;
  // Stems handed out (stem to its time stamp), for the latest millisecond and for
  // calls still in flight: no two calls of this process ever share one.
  std::map<std::string, std::string, std::less<>> stems_;
  std::string latest_ts_;
};

// Creates the directory and its missing parents (mode 0750). Failure:
// "create log dir <dir>: <cause>".
[[nodiscard]] core::Result<std::unique_ptr<FileAPILogger>> NewFileAPILogger(const std::filesystem::path& dir);

// The category of a call in file names, by backend and URL path (see the table in
// the source); otherwise the API name cut to 40 bytes. Only [A-Za-z0-9._-] is kept.
std::string apiCategory(std::string_view backend, std::string_view api_name, std::string_view path);

}  // namespace korvane::backend
