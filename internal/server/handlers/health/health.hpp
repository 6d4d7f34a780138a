#pragma once
// The open health endpoints: /health (database and Redis, with a start-up grace
// period), /ready (strict), /health/backends (each supplier's own check plus the
// data-source checks) and /version (build identification).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/cache/cache.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/server/handlers/health/source_health_checker.hpp"
#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::handlers {

// The health of every registered supplier: name to nullopt when healthy, or the
// error of its check. Blocks for at most the suppliers' own time-outs.
using BackendHealthCheck = std::function<std::map<std::string, std::optional<core::Error>>(const core::Context& ctx)>;

struct HealthResponse {
  std::string Status;
  std::map<std::string, std::string> Services;
  bool WarmingUp = false;
};

struct BackendHealthResponse {
  std::string Status;
  std::map<std::string, BackendInfo> Backends;
};

void WriteJSON(core::JSONWriter& w, const HealthResponse& v);
void WriteJSON(core::JSONWriter& w, const BackendHealthResponse& v);

// A backend's error text as the open page shows it: every "scheme://..." URL in it
// masked as the configuration printout masks one (a password in its user
// information and the values of secret-named query parameters become "xxxxx").
std::string maskMessageURLs(std::string_view text);

class HealthHandler {
 public:
  using Clock = std::chrono::steady_clock;

  // The grace period starts now and lasts 30 s; no source checker yet. The storage
  // and cache are borrowed and must outlive the handler.
  HealthHandler(storage::Storage& storage, cache::Cache& cache, BackendHealthCheck backends);

  void SetSourceChecker(std::unique_ptr<SourceHealthChecker> checker) { sourceChecker_ = std::move(checker); }
  // For tests: where the grace period starts.
  void SetStartTimeForTest(Clock::time_point start) { startTime_ = start; }

  bool IsWarmingUp() const;

  Response Health(Request& r);
  Response Ready(Request& r);
  // The supplier checks end a reserve before the request's deadline
  // (answer_budget.hpp), so a hung supplier still shows as "unhealthy".
  Response Backends(Request& r);

 private:
  storage::Storage& storage_;
  cache::Cache& cache_;
  BackendHealthCheck backends_;
  Clock::time_point startTime_;
  std::chrono::nanoseconds warmupDuration_ = std::chrono::seconds(30);
  std::unique_ptr<SourceHealthChecker> sourceChecker_;
};

// The build's version, git commit and build time ("dev", "unknown", "unknown" unless
// the build stamped them) and the compiler's version.
Response HandleVersion(Request& r);

}  // namespace korvane::handlers
