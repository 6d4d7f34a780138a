#pragma once
// The registry of supplier clients by name, with a health check that asks every
// client at once, each under its own time-out (30 s unless set).
//
// Safe for use from any number of threads. Backends are borrowed: each must
// outlive the dispatcher.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/backend/backend.hpp"
#include "internal/core/context.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/error.hpp"

namespace korvane::backend {

inline constexpr core::Duration kDefaultHealthTimeout = std::chrono::seconds(30);

class Dispatcher {
 public:
  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Files the backend under its Name(); a later backend of the same name
  // replaces the earlier one.
  void Register(Backend& backend);
  // The backend of that name, or nullptr.
  Backend* Get(std::string_view name) const;
  // The health-check time-out of that name; zero or below means the default.
  void SetBackendTimeout(std::string name, core::Duration timeout);

  // Every registered name with its health error (nullopt: healthy). The checks run
  // in parallel; the call returns when the slowest has ended, bounded by `ctx` and
  // each backend's time-out. A check that failed once its time (or `ctx`'s
  // deadline) ran out reads "health check timed out: <the check's error>". No lock
  // is held while a backend is checked.
  std::map<std::string, std::optional<core::Error>> HealthCheck(core::Context& ctx) const;

 private:
  core::Duration getBackendTimeout(std::string_view name) const;

  // mu_ guards backends_ and timeouts_.
  mutable std::shared_mutex mu_;
  std::map<std::string, Backend*, std::less<>> backends_;
  std::map<std::string, core::Duration, std::less<>> timeouts_;
};

std::unique_ptr<Dispatcher> NewDispatcher();

}  // namespace korvane::backend
