// The FEATURE_ switches: collected from the environment once, then read under a lock.

#include "internal/config/feature_flags.hpp"

#include <mutex>

#include "internal/core/text.hpp"

namespace korvane::config {
namespace {

// Collects the entries with this prefix into a map from lower-case name to on or off, and answers
// queries from it. Queries take the lock shared and can run side by side; Enable and Disable take
// it exclusively.
constexpr std::string_view kFeaturePrefix = "FEATURE_";

}  // namespace

bool FeatureFlags::IsEnabled(std::string_view name) const {
  std::shared_lock lock(mu_);
  // The map's std::less<> comparator lets the view be looked up without building a string.
  const auto it = flags_.find(name);
  return it != flags_.end() && it->second;
}

void FeatureFlags::Enable(std::string_view name) {
  std::unique_lock lock(mu_);
  flags_.insert_or_assign(std::string(name), true);
}

void FeatureFlags::Disable(std::string_view name) {
  std::unique_lock lock(mu_);
  flags_.insert_or_assign(std::string(name), false);
}

std::map<std::string, bool> FeatureFlags::Snapshot() const {
  std::shared_lock lock(mu_);
  // Built from a range because the result type has a different comparator; the copy is finished
  // before the lock is released.
  return {flags_.begin(), flags_.end()};
}

std::shared_ptr<FeatureFlags> NewFeatureFlags() { return NewFeatureFlags(ProcessEnvironment()); }

std::shared_ptr<FeatureFlags> NewFeatureFlags(const Environment& env) {
  std::map<std::string, bool> flags;
  for (const auto& entry : env) {
    const std::string_view e(entry);
    if (!e.starts_with(kFeaturePrefix)) {
      continue;
    }
    const auto eq = e.find('=');
    if (eq == std::string_view::npos) {
      continue;
    }
    // Values are not trimmed: "yes " is off.
    const std::string name = core::ToLowerASCII(e.substr(kFeaturePrefix.size(), eq - kFeaturePrefix.size()));
    const std::string value = core::ToLowerASCII(e.substr(eq + 1));
    // Names that differ only in case share one flag and the later entry wins: "FEATURE_NewUI=1"
    // followed by "FEATURE_NEWUI=0" leaves "newui" off.
    flags.insert_or_assign(name, value == "true" || value == "1" || value == "yes");
  }
  return std::make_shared<FeatureFlags>(flags);
}

}  // namespace korvane::config
