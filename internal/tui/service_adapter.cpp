/*
 * Lets the manager reach the real sync service through its own narrow interface. Each override
 * passes its arguments on as they came and returns the service's status or result as it is, so an
 * error arrives without added context. The adapter holds one reference and no lock, so calls made
 * from several threads at once meet directly in the service.
 */
#include "internal/tui/service_adapter.hpp"

#include "internal/sync/service.hpp"

namespace korvane::tui {
namespace {

class ServiceAdapter final : public SyncService {
 public:
  explicit ServiceAdapter(sync::Service& service) : service_(service) {}

  core::Status DisableOrganization(core::Context& ctx, std::string_view backend, std::string_view backend_id) override {
    return service_.DisableOrganization(ctx, backend, backend_id);
  }
  core::Status EnableOrganization(core::Context& ctx, std::string_view backend, std::string_view backend_id) override {
    return service_.EnableOrganization(ctx, backend, backend_id);
  }
  core::Result<std::vector<ent::TrackedOrganization>> ListTrackedOrganizations(core::Context& ctx) override {
    return service_.ListTrackedOrganizations(ctx);
  }
  core::Status SetSyncInterval(core::Context& ctx, std::string_view backend, std::string_view backend_id,
                               std::int64_t hours) override {
    return service_.SetSyncInterval(ctx, backend, backend_id, hours);
  }
  core::Status SyncOrganization(core::Context& ctx, std::string_view backend, std::string_view backend_id) override {
    return service_.SyncOrganization(ctx, backend, backend_id);
  }
  core::Status SyncOrganizationWithProgress(core::Context& ctx, std::string_view backend, std::string_view backend_id,
                                            const ProgressFunc& progress) override {
    // An empty `progress` is passed on as well; testing it before a call is left to the service.
    return service_.SyncOrganizationWithProgress(ctx, backend, backend_id, progress);
  }

 private:
  sync::Service& service_;
};

}  // namespace

std::unique_ptr<SyncService> NewServiceAdapter(sync::Service& service) {
  return std::make_unique<ServiceAdapter>(service);
}

}  // namespace korvane::tui
