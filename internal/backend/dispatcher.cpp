/*
 * Keeps borrowed backend pointers and their time-outs in two maps under one shared mutex: lookups
 * share the lock, changes take it alone. HealthCheck copies the backend map, then runs one thread
 * per entry without holding that lock, and collects the outcomes under a mutex of its own.
 */
#include "internal/backend/dispatcher.hpp"

#include <mutex>
#include <thread>
#include <vector>

namespace korvane::backend {

void Dispatcher::Register(Backend& backend) {
  std::unique_lock lock(mu_);
  backends_[backend.Name()] = &backend;
}

Backend* Dispatcher::Get(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = backends_.find(name);
  return it == backends_.end() ? nullptr : it->second;
}

void Dispatcher::SetBackendTimeout(std::string name, core::Duration timeout) {
  std::unique_lock lock(mu_);
  // Kept apart from the backends, so a time-out may be set before its backend is registered and
  // survives a replacement.
  timeouts_[std::move(name)] = timeout;
}

core::Duration Dispatcher::getBackendTimeout(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = timeouts_.find(name);
  if (it != timeouts_.end() && it->second > core::Duration::zero()) {
    return it->second;
  }
  return kDefaultHealthTimeout;
}

std::map<std::string, std::optional<core::Error>> Dispatcher::HealthCheck(core::Context& ctx) const {
  std::map<std::string, Backend*, std::less<>> snapshot;
  {
    std::shared_lock lock(mu_);
    snapshot = backends_;
  }

  std::map<std::string, std::optional<core::Error>> results;
  std::mutex results_mu;  // guards results
  {
    std::vector<std::jthread> checks;
    checks.reserve(snapshot.size());
    for (const auto& [name, backend] : snapshot) {
      // Takes the shared lock itself, so the snapshot's lock must be released by now.
      const core::Duration timeout = getBackendTimeout(name);
      // `timeout` ends with this loop round, so the thread needs its own copy; the results outlive
      // the threads and are captured by reference.
      checks.emplace_back([&, name = name, backend = backend, timeout] {
        core::Context check_ctx = ctx.WithTimeout(timeout);
        auto status = backend->HealthCheck(check_ctx);
        std::optional<core::Error> outcome;
        if (!status) {
          // A check cut off by its time-out says so first: the client's own text
          // then only names the call it was in.
          const auto ended = check_ctx.Err();
          // Only a failed check gets here: one that succeeds late still counts as healthy, and a
          // plain cancellation keeps its own error.
          if (ended && ended->Is(core::kDeadlineExceeded)) {
            outcome = core::Wrap(status.error(), "health check timed out");
          } else {
            outcome = status.error();
          }
        }
        std::lock_guard lock(results_mu);
        results.emplace(name, std::move(outcome));
      });
    }
  }  // the jthreads join here
  return results;
}

std::unique_ptr<Dispatcher> NewDispatcher() { return std::make_unique<Dispatcher>(); }

}  // namespace korvane::backend
