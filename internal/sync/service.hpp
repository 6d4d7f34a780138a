#pragma once
// The sync Service: mirrors the CESAR2 data of the tracked organisations into the
// cache tables and fiber_areas. It runs the daemon loop (a cycle at start, then
// one per tick of the check interval, syncing every due organisation with at most
// `concurrency` at a time), offers the one-shot syncs of the command line and the
// organisation manager, and administers the rows of tracked_organizations.
//
// All state lives in the database; the Service keeps only its settings between
// cycles. The entity client, the two seams and the storage are borrowed and must
// outlive it. Set the concurrency and the storage before Start; every other
// operation may run from any task, also while the daemon runs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/error.hpp"
#include "internal/core/time_format.hpp"
#include "internal/ent/tracked_organization.hpp"
#include "internal/sync/progress.hpp"
#include "internal/sync/seams.hpp"

namespace korvane::ent {
class Client;
}
namespace korvane::storage {
class Storage;
}

namespace korvane::sync {

// The backend name of CESAR2 organisations in tracked_organizations.
inline constexpr std::string_view kCESAR2Backend = "cesar2";

// Half the logical processors, at least 1 and at most 32.
int DefaultConcurrency();

// True when the organisation has never been synced, or when now is strictly
// after its last sync plus its interval. sync_enabled and is_active play no part.
bool needsSync(const ent::TrackedOrganization& org, core::TimePoint now);

class Service final {
 public:
  Service(ent::Client& ent_client, CacheDispatcher& cache, CESAR2Client& cesar2);
  // Stops the daemon (waiting for a running cycle) when it runs.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Stored unchecked; Start and SyncAllOrganizations refuse a value below 1.
  void SetConcurrency(int concurrency) { concurrency_ = concurrency; }
  // Without a storage (nullptr) the pipeline skips the fibre-area upsert.
  void SetStorage(storage::Storage* storage) { storage_ = storage; }

  // Starts the daemon task: one cycle at once, then one per tick of
  // `check_interval`. Every cycle and organisation sync runs under `ctx`; the
  // daemon also ends when `ctx` ends. Errors: "sync service already running";
  // "check interval must be positive" and "sync concurrency must be at least 1"
  // (nothing is started).
  [[nodiscard]] core::Status Start(core::Context ctx, core::Duration check_interval);
  // Stops the daemon and waits until it has ended, a running cycle included. Does
  // nothing when it is not running; the Service can be started again afterwards.
  void Stop();

  // Syncs one organisation now, enabled or not; `progress` (when set) is called
  // before each stage. An organisation that is not tracked fails with
  // "organization not found: ...".
  [[nodiscard]] core::Status SyncOrganization(core::Context& ctx, std::string_view backend,
                                              std::string_view backend_id);
  [[nodiscard]] core::Status SyncOrganizationWithProgress(core::Context& ctx, std::string_view backend,
                                                          std::string_view backend_id, const ProgressFunc& progress);

  // The operations the organisation manager uses (its SyncService has these
  // signatures). Each matches rows by (backend, backend id); no matching row is
  // no error. sync_enabled false:
  [[nodiscard]] core::Status DisableOrganization(core::Context& ctx, std::string_view backend,
                                                 std::string_view backend_id);
  // sync_enabled true:
  [[nodiscard]] core::Status EnableOrganization(core::Context& ctx, std::string_view backend,
                                                std::string_view backend_id);
  // Every tracked organisation, ordered by backend, then name (ascending):
  [[nodiscard]] core::Result<std::vector<ent::TrackedOrganization>> ListTrackedOrganizations(core::Context& ctx);
  // sync_interval_hours, written unchecked:
  [[nodiscard]] core::Status SetSyncInterval(core::Context& ctx, std::string_view backend, std::string_view backend_id,
                                             std::int64_t hours);

  // Syncs every enabled organisation now, due or not, at most `concurrency` at a
  // time, on the caller's task. "%d organizations failed to sync" when any failed
  // (each failure is logged and recorded on its row). An exception escaping one
  // organisation's sync is thrown again here once all have ended.
  [[nodiscard]] core::Status SyncAllOrganizations(core::Context& ctx);

  // Administration of tracked_organizations. Operations on an organisation that
  // is not tracked change nothing and succeed; database failures come back as
  // the entity layer reports them.
  //
  // A new row, not enabled, interval 24 hours; an existing (backend, backend id)
  // fails with the unique-key error.
  [[nodiscard]] core::Result<ent::TrackedOrganization> RegisterOrganization(core::Context& ctx,
                                                                            std::string_view backend,
                                                                            std::string_view backend_id,
                                                                            std::string_view name);
  // Deletes the row; the organisation's cached data stays.
  [[nodiscard]] core::Status UnregisterOrganization(core::Context& ctx, std::string_view backend,
                                                    std::string_view backend_id);
  // Enables every disabled row; the number of rows changed.
  [[nodiscard]] core::Result<std::int64_t> EnableAllOrganizations(core::Context& ctx);
  // Enabled, interval 24 hours, active.
  [[nodiscard]] core::Status ActivateOrganization(core::Context& ctx, std::string_view backend,
                                                  std::string_view backend_id);
  // Interval 720 hours, not active; sync_enabled is left as it is.
  [[nodiscard]] core::Status DeactivateOrganization(core::Context& ctx, std::string_view backend,
                                                    std::string_view backend_id);
  // Registers every CESAR2 supplier organisation not yet tracked; the number
  // registered. Failures of single organisations are logged and skipped. Error:
  // "failed to fetch organizations: ...".
  [[nodiscard]] core::Result<int> DiscoverAndRegisterOrganizations(core::Context& ctx);

 private:
  struct StopSignal;

  void runDaemon(core::Context ctx, core::Duration interval, std::shared_ptr<StopSignal> stop);
  void runSyncCycle(core::Context& ctx);
  [[nodiscard]] core::Result<std::vector<ent::TrackedOrganization>> getOrganizationsNeedingSync(core::Context& ctx);

  // The pipeline (pipeline.cpp): one organisation with its outcome recorded on
  // its row, and the seven stages for CESAR2.
  [[nodiscard]] core::Status syncOrganizationWithProgress(core::Context& ctx, const ent::TrackedOrganization& org,
                                                          const ProgressFunc& progress);
  [[nodiscard]] core::Status syncCESAR2Organization(core::Context& ctx, std::string_view org_id,
                                                    const ProgressFunc& progress);

  ent::Client& entClient_;
  CacheDispatcher& cachingDispatcher_;
  CESAR2Client& cesar2Client_;
  storage::Storage* storage_ = nullptr;
  int concurrency_;

  // mu_ guards running_, stop_ and daemon_; it is never held while a cycle runs.
  std::mutex mu_;
  bool running_ = false;
  std::shared_ptr<StopSignal> stop_;
  std::thread daemon_;
};

// A Service that is not running, with no storage and DefaultConcurrency().
std::unique_ptr<Service> NewService(ent::Client& ent_client, CacheDispatcher& cache, CESAR2Client& cesar2);

}  // namespace korvane::sync
