#pragma once
// A SyncService in memory for the manager's tests: a list of organisations, a log
// of the calls made, failures scripted per call, and syncs that report a chosen
// number of progress steps.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/tui/sync_service.hpp"

namespace korvane::tui::testing {

inline ent::TrackedOrganization Org(std::string backend_id, std::string name, bool enabled = true,
                                    std::int64_t hours = 24) {
  ent::TrackedOrganization org;
  org.Backend = "cesar2";
  org.BackendID = std::move(backend_id);
  org.Name = std::move(name);
  org.SyncEnabled = enabled;
  org.SyncIntervalHours = hours;
  return org;
}

class FakeSyncService : public SyncService {
 public:
  // Calls are logged as "enable 46", "disable 46", "interval 46 168", "sync 46",
  // "list". A call whose log text is a key of failures_ fails with that text.
  void Fail(const std::string& call, std::string text) {
    std::lock_guard lock(mu_);
    failures_[call] = std::move(text);
  }
  void SetOrgs(std::vector<ent::TrackedOrganization> orgs) {
    std::lock_guard lock(mu_);
    orgs_ = std::move(orgs);
  }
  // Stages each sync reports, in order.
  void SetStages(std::vector<std::string> stages) {
    std::lock_guard lock(mu_);
    stages_ = std::move(stages);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Whether the context of the last sync had ended when the sync returned.
  bool LastSyncCancelled() const {
    std::lock_guard lock(mu_);
    return lastSyncCancelled_;
  }

  core::Status DisableOrganization(core::Context&, std::string_view, std::string_view id) override {
    return record(fmt::format("disable {}", id));
  }
  core::Status EnableOrganization(core::Context&, std::string_view, std::string_view id) override {
    return record(fmt::format("enable {}", id));
  }
  core::Result<std::vector<ent::TrackedOrganization>> ListTrackedOrganizations(core::Context&) override {
    if (auto st = record("list"); !st) return core::Fail(st.error());
    std::lock_guard lock(mu_);
    return orgs_;
  }
  core::Status SetSyncInterval(core::Context&, std::string_view, std::string_view id, std::int64_t hours) override {
    return record(fmt::format("interval {} {}", id, hours));
  }
  core::Status SyncOrganization(core::Context& ctx, std::string_view backend, std::string_view id) override {
    return SyncOrganizationWithProgress(ctx, backend, id, nullptr);
  }
  core::Status SyncOrganizationWithProgress(core::Context& ctx, std::string_view, std::string_view id,
                                            const ProgressFunc& progress) override {
    std::vector<std::string> stages;
    {
      std::lock_guard lock(mu_);
      stages = stages_;
    }
    for (std::size_t i = 0; i < stages.size(); ++i) {
      if (progress) progress(static_cast<int>(i + 1), static_cast<int>(stages.size()), stages[i]);
    }
    {
      std::lock_guard lock(mu_);
      lastSyncCancelled_ = ctx.Done();
    }
    return record(fmt::format("sync {}", id));
  }

 private:
  core::Status record(const std::string& call) {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    if (auto it = failures_.find(call); it != failures_.end()) {
      return core::Fail(core::Error(it->second));
    }
    return {};
  }

  // mu_ guards everything below.
  mutable std::mutex mu_;
  std::vector<ent::TrackedOrganization> orgs_;
  std::vector<std::string> stages_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
  bool lastSyncCancelled_ = false;
};

}  // namespace korvane::tui::testing
