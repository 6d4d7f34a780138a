#pragma once
// The database call logger: one row of backend_api_logs per supplier call.
//
// LogRequest keeps the request in memory under its correlation id; LogResponse
// joins it with the answer (or the failure) and inserts the row. Bodies above
// 10240 bytes are stored gzip-compressed; sizes and hashes always describe the
// bytes as sent. Credential headers are masked and URL credentials stripped before
// anything is stored.
//
// The row is written under a short deadline of its own, not under the caller's
// context: the calls that time out or are cancelled are the ones the log is for,
// and their context has already ended when LogResponse runs.
//
// A background task drops requests whose response never came (after 5 minutes,
// checked every minute) until Close. All operations are safe from any number of
// tasks; the lock guards only the map of pending requests, never a database call.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/backend/api_logger.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::ent {
class Client;
}

namespace korvane::backend {

// Bodies larger than this are stored compressed.
inline constexpr std::size_t kMaxInlineBodyBytes = 10240;
// How long the insert of one row may take.
inline constexpr core::Duration kLogWriteTimeout = std::chrono::seconds(2);

struct PruneOptions {
  int MaxUnflaggedPerAPI = 0;  // 0 means 1000
  int MaxAgeDays = 0;          // 0 means 30; below 0 skips the age step
  bool DryRun = false;
};

struct PruneResult {
  std::int64_t TotalDeleted = 0;
  std::map<std::string, std::int64_t> DeletedByAPI;  // "backend:api_name"
  std::int64_t DeletedByAge = 0;
  std::int64_t DeletedByCount = 0;
};

struct apiKeyPair {
  std::string Backend;
  std::string APIName;
  bool operator==(const apiKeyPair&) const = default;
};

class BackendAPILogger final : public APILogger {
 public:
  using Clock = std::function<core::TimePoint()>;

  // `client` is borrowed and may be null; a null client or `enabled` false makes a
  // logger that records nothing. Starts the sweep of stale requests.
  BackendAPILogger(const ent::Client* client, bool enabled, Clock clock = nullptr);
  // Stops the sweep.
  ~BackendAPILogger() override;
  BackendAPILogger(const BackendAPILogger&) = delete;
  BackendAPILogger& operator=(const BackendAPILogger&) = delete;

  // Keeps the request; never fails.
  core::Status LogRequest(core::Context& ctx, const CorrelationID& id, std::string_view backend,
                          std::string_view api_name, const HTTPRequest& req, std::string_view body) override;
  // Writes the row of the call; the insert's error, if any. A response whose
  // request was never kept (or was swept) writes nothing and is no error.
  core::Status LogResponse(core::Context& ctx, const CorrelationID& id, int status, const Headers& headers,
                           std::string_view body, core::Duration duration, const core::Error* call_error) override;
  // Sets the parse columns of the call's row, flagging it when there are warnings
  // ("parse_warning") or errors ("parse_error", which wins).
  core::Status SetParseResult(core::Context& ctx, const CorrelationID& id, bool success,
                              const std::vector<ParseEntry>& warnings, const std::vector<ParseEntry>& errors) override;

  // Stops the sweep; later calls do nothing. Logging goes on working.
  void Close();

  // Retention of unflagged rows: by age, then by count per (backend, API name).
  // Flagged rows are never touched. nullopt (and no error) without a client.
  [[nodiscard]] core::Result<std::optional<PruneResult>> PruneUnflaggedLogs(core::Context& ctx,
                                                                            const PruneOptions& options);

  // The distinct (backend, API name) pairs of the unflagged rows, first met first.
  [[nodiscard]] core::Result<std::vector<apiKeyPair>> getDistinctAPIs(core::Context& ctx);

  // Test hooks: the number of pending requests, and one sweep now.
  std::size_t PendingForTest() const;
  void SweepForTest() { cleanupStaleRequests(); }

 private:
  struct pendingRequest {
    std::string backend;
    std::string apiName;
    std::string requestMethod;
    std::string requestURL;
    Headers requestHeaders;
    std::string requestBody;
    std::string requestBodyHash;
    core::TimePoint createdAt;
  };

  bool disabled() const { return client_ == nullptr || !enabled_; }
  void cleanupLoop(std::stop_token stop);
  void cleanupStaleRequests();

  const ent::Client* client_;
  const bool enabled_;
  const Clock clock_;

  mutable std::mutex mu_;  // guards requests_
  std::map<CorrelationID, pendingRequest> requests_;

  std::mutex stop_mu_;  // pairs with stop_cv_ for the sweep's wait
  std::condition_variable_any stop_cv_;
  std::once_flag cleanup_once_;
  std::jthread cleanup_;
};

std::unique_ptr<BackendAPILogger> NewBackendAPILogger(const ent::Client* client, bool enabled);

}  // namespace korvane::backend
