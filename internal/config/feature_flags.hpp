#pragma once
// Feature switches read from every FEATURE_ variable of the environment.
//
// The flags are collected at start and carried in the configuration; nothing in the
// system consults them yet. The accessors are safe from any thread.

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/config/environment.hpp"

namespace korvane::config {

class FeatureFlags {
 public:
  FeatureFlags() = default;
  explicit FeatureFlags(const std::map<std::string, bool>& flags) : flags_(flags.begin(), flags.end()) {}
  FeatureFlags(const FeatureFlags&) = delete;
  FeatureFlags& operator=(const FeatureFlags&) = delete;

  // Names are matched exactly as stored (lower case, without the prefix); a name
  // that is not in the map is off.
  bool IsEnabled(std::string_view name) const;
  // Set a flag, adding it when it is not in the map yet.
  void Enable(std::string_view name);
  void Disable(std::string_view name);

  // A copy of every flag, by name.
  std::map<std::string, bool> Snapshot() const;

 private:
  // mu_ guards flags_.
  mutable std::shared_mutex mu_;
  std::map<std::string, bool, std::less<>> flags_;
};

// Flags from the process environment.
std::shared_ptr<FeatureFlags> NewFeatureFlags();
// Flags from the given environment: each FEATURE_<NAME>=<value> entry, in order,
// gives flag <name> (lower case), on exactly for "true", "1" or "yes" in any case.
std::shared_ptr<FeatureFlags> NewFeatureFlags(const Environment& env);

}  // namespace korvane::config
