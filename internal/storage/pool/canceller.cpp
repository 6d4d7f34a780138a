// The canceller's thread and the watches that feed it.

#include "internal/storage/pool/canceller.hpp"

#include <vector>

#include <libpq-fe.h>

namespace korvane::pool {

Canceller::Canceller() : thread_([this](std::stop_token stop) { run(stop); }) {}

Canceller::~Canceller() {
  thread_.request_stop();
  thread_.join();
}

Canceller::Watch::Watch(Canceller* owner, std::uint64_t id, core::Context::Registration registration)
    : owner_(owner), id_(id), registration_(std::move(registration)) {}

Canceller::Watch::Watch(Watch&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_), registration_(std::move(other.registration_)) {}

Canceller::Watch& Canceller::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    Stop();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = other.id_;
    registration_ = std::move(other.registration_);
  }
  return *this;
}

Canceller::Watch::~Watch() { Stop(); }

bool Canceller::Watch::Stop() {
  if (owner_ == nullptr) {
    return false;
  }
  // Unregister first, so the callback cannot run for an id that is gone.
  registration_ = core::Context::Registration();
  return std::exchange(owner_, nullptr)->stop(id_);
}

Canceller::Watch Canceller::Start(const core::Context& ctx, CancelHandle cancel) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
    Target& target = targets_[id];
    target.cancel = std::move(cancel);
    target.deadline = ctx.Deadline();
    if (target.deadline && (!wake_at_ || *target.deadline < *wake_at_)) {
      dirty_ = true;
      cv_.notify_one();
    }
  }
  // Registered after the target exists: a context that is already cancelled calls
  // back at once, on this thread.
  auto registration = ctx.OnCancel([this, id] { request(id); });
  return Watch(this, id, std::move(registration));
}

void Canceller::request(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = targets_.find(id); it != targets_.end() && !it->second.fired) {
    it->second.requested = true;
    dirty_ = true;
    cv_.notify_one();
  }
}

bool Canceller::stop(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = targets_.find(id);
  if (it == targets_.end()) {
    return false;
  }
  const bool fired = it->second.fired;
  targets_.erase(it);
  return fired;
}

void Canceller::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    const auto now = core::Context::Clock::now();
    std::vector<CancelHandle> due;
    std::optional<core::Context::TimePoint> next;
    for (auto& [id, target] : targets_) {
      if (target.fired) {
        continue;
      }
      if (target.requested || (target.deadline && *target.deadline <= now)) {
        target.fired = true;
        due.push_back(target.cancel);
      } else if (target.deadline && (!next || *target.deadline < *next)) {
        next = target.deadline;
      }
    }
    if (!due.empty()) {
      lock.unlock();
      for (const CancelHandle& cancel : due) {
        // A failed request changes nothing for the caller: its statement then ends
        // on its own, and the connection is not reused either way.
        char error[256];
        PQcancel(cancel.get(), error, sizeof error);
      }
      lock.lock();
      continue;
    }
    wake_at_ = next;
    dirty_ = false;
    if (next) {
      cv_.wait_until(lock, stop, *next, [this] { return dirty_; });
    } else {
      cv_.wait(lock, stop, [this] { return dirty_; });
    }
  }
}

}  // namespace korvane::pool
