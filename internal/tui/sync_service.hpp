#pragma once
// SyncService: what the terminal manager asks of the sync service. The manager
// depends on this narrow interface only, so that its tests drive it with a fake and
// the program hands it the real service through an adapter.
//
// Implementations are called from the manager's command threads, several at once
// (a load or an apply beside a running sync), and must be safe for that. Operations
// on an organisation that is not tracked succeed without changing anything.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/ent/tracked_organization.hpp"

namespace korvane::tui {

// Called before each stage of a sync, on the syncing thread, with the stage's
// number, the number of stages and its name.
using ProgressFunc = std::function<void(int step, int total, std::string_view stage)>;

class SyncService {
 public:
  virtual ~SyncService() = default;

  [[nodiscard]] virtual core::Status DisableOrganization(core::Context& ctx, std::string_view backend,
                                                         std::string_view backend_id) = 0;
  [[nodiscard]] virtual core::Status EnableOrganization(core::Context& ctx, std::string_view backend,
                                                        std::string_view backend_id) = 0;
  // Every tracked organisation, by backend, then name.
  [[nodiscard]] virtual core::Result<std::vector<ent::TrackedOrganization>> ListTrackedOrganizations(
      core::Context& ctx) = 0;
  [[nodiscard]] virtual core::Status SetSyncInterval(core::Context& ctx, std::string_view backend,
                                                     std::string_view backend_id, std::int64_t hours) = 0;
  // Part of the service's face; the manager itself syncs with progress only.
  [[nodiscard]] virtual core::Status SyncOrganization(core::Context& ctx, std::string_view backend,
                                                      std::string_view backend_id) = 0;
  // Blocks until the sync has ended; calls `progress` (when set) from within.
  [[nodiscard]] virtual core::Status SyncOrganizationWithProgress(core::Context& ctx, std::string_view backend,
                                                                  std::string_view backend_id,
                                                                  const ProgressFunc& progress) = 0;
};

}  // namespace korvane::tui
