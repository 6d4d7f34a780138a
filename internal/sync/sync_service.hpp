#pragma once
// SyncService: what the full-screen organisation manager (and any other front
// end) needs of the sync Service: the tracked organisations, their switches and
// intervals, and a sync of one organisation with its progress. The Service
// implements it; a front end holds only this interface, so it can be tested
// against a fake.
//
// Every operation blocks the calling task on the database (and, for the syncs, on
// CESAR2) and may be called from any task. Organisations are named by their
// backend ("cesar2") and backend id (the CESAR2 organisation unit id as decimal
// text).

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/ent/tracked_organization.hpp"

namespace korvane::sync {

// The number of stages of one organisation sync: progress reports count to this.
inline constexpr int kSyncStages = 7;

// Receives (step, total, stage text) before each stage of a sync, on the task
// that runs the sync; total is always kSyncStages. It must not block for long:
// the sync waits for it.
using ProgressFunc = std::function<void(int step, int total, std::string_view stage)>;

class SyncService {
 public:
  virtual ~SyncService() = default;

  // Sets sync_enabled false on the matching rows; no matching row is no error.
  [[nodiscard]] virtual core::Status DisableOrganization(core::Context& ctx, std::string_view backend,
                                                         std::string_view backend_id) = 0;
  // Sets sync_enabled true on the matching rows; no matching row is no error.
  [[nodiscard]] virtual core::Status EnableOrganization(core::Context& ctx, std::string_view backend,
                                                        std::string_view backend_id) = 0;
  // Every tracked organisation, ordered by backend, then name (ascending).
  [[nodiscard]] virtual core::Result<std::vector<ent::TrackedOrganization>> ListTrackedOrganizations(
      core::Context& ctx) = 0;
  // Sets sync_interval_hours on the matching rows, unchecked; no matching row is
  // no error.
  [[nodiscard]] virtual core::Status SetSyncInterval(core::Context& ctx, std::string_view backend,
                                                     std::string_view backend_id, std::int64_t hours) = 0;
  // Syncs one organisation now, enabled or not. An organisation that is not
  // tracked fails with "organization not found: ...".
  [[nodiscard]] virtual core::Status SyncOrganization(core::Context& ctx, std::string_view backend,
                                                      std::string_view backend_id) = 0;
  // The same, calling `progress` (when set) before each stage.
  [[nodiscard]] virtual core::Status SyncOrganizationWithProgress(core::Context& ctx, std::string_view backend,
                                                                  std::string_view backend_id,
                                                                  const ProgressFunc& progress) = 0;
};

}  // namespace korvane::sync
