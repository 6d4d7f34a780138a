// Administration of tracked_organizations: which organisations the daemon
// mirrors, how often, and which count as active; and the discovery that
// registers every CESAR2 supplier not yet tracked.
#include <string>

#include "internal/ent/client.hpp"
#include "internal/logging/logging.hpp"
#include "internal/sync/service.hpp"

namespace korvane::sync {
namespace {

namespace to = ent::trackedorganization;
using Tracked = ent::TrackedOrganization;

// Interval of newly registered and activated organisations, and of deactivated
// ones (30 days).
constexpr std::int64_t kActiveIntervalHours = 24;
constexpr std::int64_t kInactiveIntervalHours = 720;

// The rows of (backend, backend id).
ent::UpdateBuilder<Tracked> updateOrg(ent::Client& c, std::string_view backend, std::string_view backend_id) {
  // Nothing is written yet: the caller adds its Set calls and ends with Save. Both columns are
  // needed to pick the organisation, as the id alone would also match another backend's row with
  // the same id.
  auto u = c.For<Tracked>().Update();
  u.Where(to::Backend.EQ(std::string(backend)), to::BackendID.EQ(std::string(backend_id)));
  return u;
}

// Drops the row count and keeps only the error. An update or delete that matches no row therefore
// counts as success.
core::Status asStatus(const core::Result<std::int64_t>& changed) {
  if (!changed) {
    return core::Fail(changed.error());
  }
  return {};
}

}  // namespace

// The row starts with syncing off and a 24-hour interval, so it has to be enabled or activated
// afterwards. No lookup for an existing row is made here; the discovery below does its own before
// calling.
core::Result<ent::TrackedOrganization> Service::RegisterOrganization(core::Context& ctx, std::string_view backend,
                                                                     std::string_view backend_id,
                                                                     std::string_view name) {
  return entClient_.For<Tracked>()
      .Create()
      .Set(to::Backend, std::string(backend))
      .Set(to::BackendID, std::string(backend_id))
      .Set(to::Name, std::string(name))
      .Set(to::SyncEnabled, false)
      .Set(to::SyncIntervalHours, kActiveIntervalHours)
      .Save(ctx);
}

// Removes the row with its settings. If the organisation is still a CESAR2 supplier, the next
// discovery registers it again, switched off; DisableOrganization keeps the row and so prevents
// that.
core::Status Service::UnregisterOrganization(core::Context& ctx, std::string_view backend,
                                             std::string_view backend_id) {
  return asStatus(entClient_.For<Tracked>()
                      .Delete()
                      .Where(to::Backend.EQ(std::string(backend)), to::BackendID.EQ(std::string(backend_id)))
                      .Exec(ctx));
}

// Enabled and disabled rows alike, grouped by backend and sorted by name within each.
core::Result<std::vector<ent::TrackedOrganization>> Service::ListTrackedOrganizations(core::Context& ctx) {
  return entClient_.For<Tracked>().Query().Order(to::Backend.Asc(), to::Name.Asc()).All(ctx);
}

// Changes the switch alone; the interval and IsActive keep their values, unlike in
// ActivateOrganization.
core::Status Service::EnableOrganization(core::Context& ctx, std::string_view backend, std::string_view backend_id) {
  return asStatus(updateOrg(entClient_, backend, backend_id).Set(to::SyncEnabled, true).Save(ctx));
}

core::Status Service::DisableOrganization(core::Context& ctx, std::string_view backend, std::string_view backend_id) {
  return asStatus(updateOrg(entClient_, backend, backend_id).Set(to::SyncEnabled, false).Save(ctx));
}

// Covers every backend. The filter limits the returned count to rows really switched on: with 10
// rows of which 7 are already enabled, the result is 3.
core::Result<std::int64_t> Service::EnableAllOrganizations(core::Context& ctx) {
  return entClient_.For<Tracked>().Update().Where(to::SyncEnabled.EQ(false)).Set(to::SyncEnabled, true).Save(ctx);
}

// The three columns go out in one Save, so they change together. An interval chosen through
// SetSyncInterval is overwritten with 24.
core::Status Service::ActivateOrganization(core::Context& ctx, std::string_view backend, std::string_view backend_id) {
  return asStatus(updateOrg(entClient_, backend, backend_id)
                      .Set(to::SyncEnabled, true)
                      .Set(to::SyncIntervalHours, kActiveIntervalHours)
                      .Set(to::IsActive, true)
                      .Save(ctx));
}

// SyncEnabled is left alone: an enabled organisation stays enabled, with its interval stretched to
// 720 hours. DisableOrganization is the call that switches syncing off.
core::Status Service::DeactivateOrganization(core::Context& ctx, std::string_view backend,
                                             std::string_view backend_id) {
  return asStatus(updateOrg(entClient_, backend, backend_id)
                      .Set(to::SyncIntervalHours, kInactiveIntervalHours)
                      .Set(to::IsActive, false)
                      .Save(ctx));
}

// The hours are stored as given, and last only until the next activation or deactivation replaces
// them with 24 or 720.
core::Status Service::SetSyncInterval(core::Context& ctx, std::string_view backend, std::string_view backend_id,
                                      std::int64_t hours) {
  return asStatus(updateOrg(entClient_, backend, backend_id).Set(to::SyncIntervalHours, hours).Save(ctx));
}

// Only a failed read of the organisation list makes this return an error; trouble with a single
// organisation is logged and the loop goes on. Of 5 organisations, with 2 not suppliers, 1 already
// tracked and 1 failing to save, the result is 1.
core::Result<int> Service::DiscoverAndRegisterOrganizations(core::Context& ctx) {
  auto orgs = cesar2Client_.GetOrganizations(ctx);
  if (!orgs) {
    return core::Fail(core::Wrap(orgs.error(), "failed to fetch organizations"));
  }
  int registered = 0;
  for (const auto& org : *orgs) {
    if (!org.IsSupplier) {
      continue;
    }
    // SyncEnabled is not part of the filter, so a disabled organisation counts as tracked too.
    auto exists = entClient_.For<Tracked>()
                      .Query()
                      .Where(to::Backend.EQ(std::string(kCESAR2Backend)), to::BackendID.EQ(org.BackendID))
                      .Exist(ctx);
    // With the answer unknown, creating a row could duplicate one, so the organisation is left for
    // a later run.
    if (!exists) {
      logging::WithField("backend_id", org.BackendID)
          .WithError(exists.error())
          .Warn("Failed to check organization existence");
      continue;
    }
    // An existing row is not updated, so its switch, interval and stored name survive repeated
    // runs.
    if (*exists) {
      continue;
    }
    auto created = RegisterOrganization(ctx, kCESAR2Backend, org.BackendID, org.Name);
    if (!created) {
      logging::WithField("backend_id", org.BackendID)
          .WithField("name", org.Name)
          .WithError(created.error())
          .Warn("Failed to register organization");
      continue;
    }
    logging::WithField("backend_id", org.BackendID).WithField("name", org.Name).Info("Registered new organization");
    ++registered;
  }
  return registered;
}

}  // namespace korvane::sync
