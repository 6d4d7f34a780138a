#pragma once
// OrgNameCache: the display names of the tracked CESAR2 organisations, by backend
// id, for the CESAR2 exports.
//
// Filled once, on first use, from the loader; a failed load or one that finds no
// organisation leaves it empty, so the next use tries again. Once filled it is never
// refreshed: an organisation registered later resolves to its id until the server
// restarts. Safe for any number of threads: readers share a lock, and the loader
// runs under the exclusive lock after a second emptiness check, so concurrent first
// uses load once while the others wait.

#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/cesar2_export_store.hpp"

namespace korvane::handlers {

class OrgNameCache {
 public:
  using Loader = std::function<core::Result<std::vector<storage::OrgNameRow>>(const core::Context&)>;

  explicit OrgNameCache(Loader loader) : loader_(std::move(loader)) {}

  // Loads the names unless they are loaded already; blocks on the loader. A load
  // failure is logged as a warning ("Failed to load org names for CESAR2 export")
  // and is not an error for the caller: names then fall back to ids.
  void Ensure(const core::Context& ctx);
  // The organisation's name (its alias when the name is empty, which may itself be
  // empty); the id itself when the organisation is unknown.
  std::string Resolve(std::string_view org_id) const;
  // The ids whose name, lower-cased, contains `text` lower-cased; in no particular
  // order.
  std::vector<std::string> IDsMatchingName(std::string_view text) const;

 private:
  Loader loader_;
  mutable std::shared_mutex mu_;  // guards names_
  std::unordered_map<std::string, std::string> names_;
};

}  // namespace korvane::handlers
