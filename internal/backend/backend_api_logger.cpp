/*
 * Records supplier calls as database rows in steps tied together by the correlation id. LogRequest
 * parks a cleaned copy of the request in requests_, LogResponse takes it out and inserts the row,
 * and SetParseResult updates that row, so it finds nothing until LogResponse has succeeded. A
 * thread started by the constructor shares requests_ with the callers under mu_ and sweeps out
 * entries left without a response. Pruning is separate from this path: it works on stored rows
 * alone and takes its list of APIs from getDistinctAPIs.
 */
#include "internal/backend/backend_api_logger.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "internal/backend/gzip.hpp"
#include "internal/backend/logging_http_client.hpp"
#include "internal/backend/url_credentials.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/core/utf8.hpp"
#include "internal/ent/call_log_entities.hpp"
#include "internal/ent/client.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::backend {
namespace {

using namespace std::chrono_literals;
namespace log_col = ent::backendapilog;

constexpr auto kSweepInterval = 60s;
// Age is tested only when a sweep runs, so an abandoned request can stay in memory for about six
// minutes: five to become stale and up to one more until the next sweep.
constexpr auto kStaleAfter = 5min;
constexpr int kDefaultMaxAgeDays = 30;
constexpr int kDefaultMaxUnflaggedPerAPI = 1000;

constexpr std::string_view kFlagRequestError = "request_error";
constexpr std::string_view kFlagHTTPError = "http_error";
constexpr std::string_view kFlagParseWarning = "parse_warning";
constexpr std::string_view kFlagParseError = "parse_error";

// The tick of system_clock differs between platforms, hence the explicit cast to nanoseconds.
core::TimePoint systemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// {"Name":["v1","v2"],...}
models::RawJSON headersJSON(const Headers& headers) {
  core::JSONWriter w;
  w.BeginObject();
  for (const auto& [name, values] : headers) {
    w.Key(name).BeginArray();
    for (const auto& v : values) {
      w.String(v);
    }
    w.EndArray();
  }
  w.EndObject();
  return models::RawJSON{w.Take()};
}

// Gives an array with one object per entry. ParseEntry is a sorted map, so "message" comes before
// "path" whatever order they were added in.
models::RawJSON entriesJSON(const std::vector<ParseEntry>& entries) {
  core::JSONWriter w;
  w.BeginArray();
  for (const auto& entry : entries) {
    w.BeginObject();
    for (const auto& [k, v] : entry) {
      w.Field(k, v);
    }
    w.EndObject();
  }
  w.EndArray();
  return models::RawJSON{w.Take()};
}

// The columns of one body. A small body goes into the text column; a large one,
// or one the text column cannot hold (a NUL byte, invalid UTF-8), is stored
// compressed, so no body is ever lost to a refused insert. Should compression fail,
// the text column takes the body after all.
template <typename SizeF, typename HashF, typename TextF, typename GzipF>
void setBody(ent::CreateBuilder<ent::BackendAPILog>& row, const SizeF& size_col, const HashF& hash_col,
             const TextF& text_col, const GzipF& gzip_col, std::string_view body, std::string hash) {
  // An empty body leaves all four columns unset, even though the caller has passed a hash.
  if (body.empty()) {
    return;
  }
  row.Set(size_col, static_cast<std::int64_t>(body.size()));
  row.Set(hash_col, std::move(hash));
  // Kept as a lambda to put off scanning the body: one over the size limit that compresses well is
  // never scanned.
  auto fits_text = [&] { return body.find('\0') == std::string_view::npos && core::IsValidUTF8(body); };
  // The limit is inclusive: 10240 bytes of valid text stay inline, 10241 go to compression.
  if (body.size() <= kMaxInlineBodyBytes && fits_text()) {
    row.Set(text_col, std::string(body));
    return;
  }
  if (auto packed = compressGzip(body)) {
    row.Set(gzip_col, std::move(*packed));
    return;
  }
  // Reached only when compression has failed. Text that needs repair may then differ from the
  // bytes that the size and hash columns describe.
  row.Set(text_col, fits_text() ? std::string(body) : core::RepairUTF8(body));
}

}  // namespace

BackendAPILogger::BackendAPILogger(const ent::Client* client, bool enabled, Clock clock)
    : client_(client), enabled_(enabled), clock_(clock ? std::move(clock) : Clock(systemNow)) {
  // Started in the body, once the members the loop uses have been built. The thread captures this,
  // so the object must stay in place until the join in Close. It also runs for a disabled logger,
  // whose map simply stays empty.
  cleanup_ = std::jthread([this](std::stop_token stop) { cleanupLoop(std::move(stop)); });
}

BackendAPILogger::~BackendAPILogger() { Close(); }

void BackendAPILogger::Close() {
  // An explicit Close is followed by another from the destructor; call_once lets one of them join
  // and makes a concurrent caller wait until that is done. After Close no timed sweep runs, so
  // requests without a response stay in requests_.
  std::call_once(cleanup_once_, [this] {
    cleanup_.request_stop();
    if (cleanup_.joinable()) {
      cleanup_.join();
    }
  });
}

void BackendAPILogger::cleanupLoop(std::stop_token stop) {
  while (true) {
    {
      std::unique_lock lock(stop_mu_);
      // The predicate is constantly false, so a spurious wake-up goes back to waiting and wait_for
      // returns false on both timeout and stop. The stop_requested test is what tells the two
      // apart. Passing the token lets request_stop end the wait at once instead of after up to 60
      // seconds.
      if (stop_cv_.wait_for(lock, stop, kSweepInterval, [] { return false; }) || stop.stop_requested()) {
        return;
      }
    }
    cleanupStaleRequests();
  }
}

void BackendAPILogger::cleanupStaleRequests() {
  const auto cutoff = clock_() - kStaleAfter;
  std::size_t removed = 0;
  {
    std::lock_guard lock(mu_);
    // A request exactly five minutes old is kept. If the response to a swept request does arrive
    // later, LogResponse finds no entry and only warns.
    removed = std::erase_if(requests_, [&](const auto& entry) { return entry.second.createdAt < cutoff; });
  }
  if (removed > 0) {
    logging::WithField("stale_count", removed).Warn("Cleaned up stale in-flight API requests");
  }
}

std::size_t BackendAPILogger::PendingForTest() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

core::Status BackendAPILogger::LogRequest(core::Context& /*ctx*/, const CorrelationID& id, std::string_view backend,
                                          std::string_view api_name, const HTTPRequest& req, std::string_view body) {
  if (disabled()) {
    return {};
  }
  // Built before the lock is taken, so copying and hashing a large body does not hold up other
  // calls. The initialisers are positional and must follow the field order of pendingRequest.
  pendingRequest pending{
      std::string(backend),         std::string(api_name), req.method,     StripURLCredentials(req.url),
      sanitizedRequestHeaders(req), std::string(body),     hashBody(body), clock_(),
  };
  std::lock_guard lock(mu_);
  // A second request under the same id replaces the first.
  requests_.insert_or_assign(id, std::move(pending));
  return {};
}

core::Status BackendAPILogger::LogResponse(core::Context& /*ctx*/, const CorrelationID& id, int status,
                                           const Headers& headers, std::string_view body, core::Duration duration,
                                           const core::Error* call_error) {
  if (disabled()) {
    return {};
  }
  std::optional<pendingRequest> pending;
  {
    std::lock_guard lock(mu_);
    if (auto it = requests_.find(id); it != requests_.end()) {
      // The entry leaves the map before the insert is tried, so a failed insert cannot be repeated
      // by calling LogResponse again.
      pending = std::move(it->second);
      requests_.erase(it);
    }
  }
  if (!pending) {
    logging::WithField("correlation_id", id.String()).Warn("No pending request found for correlation ID");
    return {};
  }

  auto row = client_->For<ent::BackendAPILog>().Create();
  // The URL is repaired because a text column refuses invalid UTF-8. The duration is cut, not
  // rounded, to whole milliseconds: 1999 microseconds are stored as 1.
  row.Set(log_col::CorrelationID, id.String())
      .Set(log_col::Backend, pending->backend)
      .Set(log_col::APIName, pending->apiName)
      .Set(log_col::RequestMethod, pending->requestMethod)
      .Set(log_col::RequestURL, core::RepairUTF8(pending->requestURL))
      .Set(log_col::ResponseTimeMs,
           static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
  if (!pending->requestHeaders.empty()) {
    row.Set(log_col::RequestHeaders, headersJSON(pending->requestHeaders));
  }
  setBody(row, log_col::RequestBodySize, log_col::RequestBodyHash, log_col::RequestBody, log_col::RequestBodyCompressed,
          pending->requestBody, pending->requestBodyHash);
  // Status 0 means there was no answer, and the column stays unset rather than holding 0.
  if (status > 0) {
    row.Set(log_col::ResponseStatusCode, static_cast<std::int64_t>(status));
  }
  // Response headers are masked here; the request's were masked before they were parked.
  if (!headers.empty()) {
    row.Set(log_col::ResponseHeaders, headersJSON(sanitizeHeaders(headers)));
  }
  setBody(row, log_col::ResponseBodySize, log_col::ResponseBodyHash, log_col::ResponseBody,
          log_col::ResponseBodyCompressed, body, hashBody(body));
  if (call_error != nullptr) {
    row.Set(log_col::ErrorMessage, core::RepairUTF8(StripURLCredentials(call_error->Message())))
        .Set(log_col::Flagged, true)
        .Set(log_col::FlagReason, std::string(kFlagRequestError));
  }
  // Comes after the call_error case, so a 502 whose body could not be read whole has http_error
  // set last, while its error message is kept.
  if (status >= 400) {
    row.Set(log_col::Flagged, true).Set(log_col::FlagReason, std::string(kFlagHTTPError));
  }

  // Its own deadline, not the caller's: see the header.
  core::Context write_ctx = core::Context::Background().WithTimeout(kLogWriteTimeout);
  if (auto st = row.Exec(write_ctx); !st) {
    logging::WithField("correlation_id", id.String()).WithError(st.error()).Error("Failed to save API log entry");
    return st;
  }
  return {};
}

core::Status BackendAPILogger::SetParseResult(core::Context& ctx, const CorrelationID& id, bool success,
                                              const std::vector<ParseEntry>& warnings,
                                              const std::vector<ParseEntry>& errors) {
  if (disabled()) {
    return {};
  }
  auto update = client_->For<ent::BackendAPILog>().Update();
  // A false success does not flag the row by itself; only entries in the lists do.
  update.Where(log_col::CorrelationID.EQ(id.String())).Set(log_col::ParseSuccess, success);
  std::string_view reason;
  if (!warnings.empty()) {
    update.Set(log_col::ParseWarnings, entriesJSON(warnings));
    reason = kFlagParseWarning;
  }
  if (!errors.empty()) {
    update.Set(log_col::ParseErrors, entriesJSON(errors));
    reason = kFlagParseError;  // wins over a warning
  }
  // Flagged is never set back to false here, so with empty lists a flag from LogResponse stands.
  // With entries, the parse reason is written over the earlier one.
  if (!reason.empty()) {
    update.Set(log_col::Flagged, true).Set(log_col::FlagReason, std::string(reason));
  }
  auto changed = update.Save(ctx);
  if (!changed) {
    logging::WithField("correlation_id", id.String())
        .WithError(changed.error())
        .Error("Failed to update API log parse result");
    return core::Fail(changed.error());
  }
  // No matching row is a warning, not a failure: the insert may have failed or the request may
  // have been swept.
  if (*changed == 0) {
    logging::WithField("correlation_id", id.String())
        .Warn("No API log entry found for correlation ID when updating parse result");
  }
  return {};
}

core::Result<std::vector<apiKeyPair>> BackendAPILogger::getDistinctAPIs(core::Context& ctx) {
  // The query does not ask for distinct rows; repeats are dropped below in memory, so the work
  // grows with the number of unflagged rows, not of pairs.
  auto rows = client_->For<ent::BackendAPILog>()
                  .Query()
                  .Where(log_col::Flagged.EQ(false))
                  .Select(log_col::Backend, log_col::APIName)
                  .All(ctx);
  if (!rows) {
    return core::Fail(rows.error());
  }
  std::vector<apiKeyPair> pairs;
  std::set<std::string> seen;
  for (const auto& r : *rows) {
    if (seen.insert(r.Backend + "|" + r.APIName).second) {
      pairs.push_back({r.Backend, r.APIName});
    }
  }
  return pairs;
}

core::Result<std::optional<PruneResult>> BackendAPILogger::PruneUnflaggedLogs(core::Context& ctx,
                                                                              const PruneOptions& options) {
  // Only the client is tested, not enabled_, so a logger switched off can still prune old rows.
  if (client_ == nullptr) {
    return std::optional<PruneResult>();
  }
  const auto logs = client_->For<ent::BackendAPILog>();
  PruneResult result;

  if (options.MaxAgeDays >= 0) {
    const int days = options.MaxAgeDays == 0 ? kDefaultMaxAgeDays : options.MaxAgeDays;
    // Days are fixed spans of 24 hours, and a row created exactly at the cutoff is kept.
    const core::TimePoint cutoff = clock_() - std::chrono::days(days);
    if (options.DryRun) {
      auto n = logs.Query().Where(log_col::Flagged.EQ(false), log_col::CreatedAt.LT(cutoff)).Count(ctx);
      if (!n) {
        return core::Fail(n.error());
      }
      result.DeletedByAge = *n;
    } else {
      auto n = logs.Delete().Where(log_col::Flagged.EQ(false), log_col::CreatedAt.LT(cutoff)).Exec(ctx);
      if (!n) {
        return core::Fail(n.error());
      }
      result.DeletedByAge = *n;
    }
  }

  // Read after the age step, so an API whose unflagged rows have just all been deleted no longer
  // appears. A failure up to this point ends the run with an error.
  auto pairs = getDistinctAPIs(ctx);
  if (!pairs) {
    return core::Fail(pairs.error());
  }
  const std::int64_t limit = options.MaxUnflaggedPerAPI == 0 ? kDefaultMaxUnflaggedPerAPI : options.MaxUnflaggedPerAPI;
  for (const auto& pair : *pairs) {
    auto fields = [&] { return logging::WithField("backend", pair.Backend).WithField("api_name", pair.APIName); };
    auto of_pair = [&] {
      return logs.Query().Where(log_col::Backend.EQ(pair.Backend), log_col::APIName.EQ(pair.APIName),
                                log_col::Flagged.EQ(false));
    };
    // From here on a failure is logged and only this pair is skipped, so a result without an error
    // may still leave some APIs over the limit.
    auto count = of_pair().Count(ctx);
    if (!count) {
      fields().WithError(count.error()).Error("Failed to count logs for API");
      continue;
    }
    if (*count <= limit) {
      continue;
    }
    // With 1200 rows and a limit of 1000 the excess is 200, and the oldest 200 are chosen below.
    const std::int64_t excess = *count - limit;
    const std::string key = pair.Backend + ":" + pair.APIName;
    if (options.DryRun) {
      result.DeletedByAPI[key] = excess;
      result.DeletedByCount += excess;
      continue;
    }
    // The ID breaks ties between equal creation times, so the choice of rows is well defined.
    auto ids = of_pair().Order(log_col::CreatedAt.Asc(), log_col::ID.Asc()).Limit(excess).IDs(ctx);
    if (!ids) {
      fields().WithError(ids.error()).Error("Failed to get log IDs for pruning");
      continue;
    }
    auto deleted = logs.Delete().Where(log_col::ID.In(*ids)).Exec(ctx);
    if (!deleted) {
      fields().WithError(deleted.error()).Error("Failed to delete old logs");
      continue;
    }
    // Counts the rows really deleted, which can be fewer than the excess if another run removed
    // some first.
    result.DeletedByAPI[key] = *deleted;
    result.DeletedByCount += *deleted;
  }
  result.TotalDeleted = result.DeletedByAge + result.DeletedByCount;
  return std::optional<PruneResult>(std::move(result));
}

std::unique_ptr<BackendAPILogger> NewBackendAPILogger(const ent::Client* client, bool enabled) {
  return std::make_unique<BackendAPILogger>(client, enabled);
}

}  // namespace korvane::backend
