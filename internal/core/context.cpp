/*
 * Implements cancellation as a tree of shared State objects, with Context as a handle on one of
 * them. Cancel marks a State, wakes its sleepers, runs its callbacks and then descends into its
 * children. Deadlines take another path: they are copied into each child on creation and compared
 * with the clock when asked, so an expiring deadline runs no callback. A Registration refers back
 * to its State weakly and removes its callback when destroyed.
 */
#include "internal/core/context.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace korvane::core {

// The deadline is written only before the State is shared, which is why it is read without mu.
// Children are held weakly, so a parent does not keep them alive.
struct Context::State {
  std::optional<TimePoint> deadline;

  // mu guards cancelled, children, callbacks and next_id; cv wakes WaitFor sleepers.
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::vector<std::weak_ptr<State>> children;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  // Starts at 1 because id 0 marks a Registration that holds nothing.
  std::uint64_t next_id = 1;
  // Held while cancel() runs the callbacks it took, so that a Registration being
  // destroyed waits for its callback to finish instead of racing it.
  std::mutex running;

  void cancel() {
    std::vector<std::weak_ptr<State>> kids;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> cbs;
    {
      std::lock_guard lock(mu);
      if (cancelled) {
        return;
      }
      // Setting the flag and taking both lists under one lock means a child or callback is either
      // in the lists taken here or sees the flag.
      cancelled = true;
      kids.swap(children);
      cbs.swap(callbacks);
    }
    cv.notify_all();
    // Outside mu: callbacks may take locks of their own.
    {
      std::lock_guard run(running);
      for (auto& [id, cb] : cbs) {
        cb();
      }
    }
    // Neither mutex of this State is held while descending, so locks of parent and child never
    // nest here.
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) {
        kid->cancel();
      }
    }
  }

  bool isCancelled() {
    std::lock_guard lock(mu);
    return cancelled;
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::Until(TimePoint deadline) {
  auto state = std::make_shared<State>();
  state->deadline = deadline;
  return Context(std::move(state));
}

Context Context::child(std::optional<TimePoint> deadline, bool keep_deadline) const {
  auto kid = std::make_shared<State>();
  if (keep_deadline) {
    kid->deadline = state_->deadline;
  }
  // The earlier deadline wins: under a parent ending in 10 s, asking for 30 s keeps 10 s and
  // asking for 5 s gives 5 s.
  if (deadline && (!kid->deadline || *deadline < *kid->deadline)) {
    kid->deadline = deadline;
  }
  bool parent_cancelled = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) {
      parent_cancelled = true;
    } else {
      // Drop entries of children that are gone, so long-lived parents stay small.
      std::erase_if(state_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      state_->children.push_back(kid);
    }
  }
  if (parent_cancelled) {
    // No lock is needed, as no other thread can reach the new State yet.
    kid->cancelled = true;
  }
  return Context(std::move(kid));
}

Context Context::WithCancel() const { return child(std::nullopt); }

Context Context::WithDeadline(TimePoint deadline) const { return child(deadline); }

Context Context::WithTimeout(std::chrono::nanoseconds timeout) const { return child(Clock::now() + timeout); }

Context Context::WithoutDeadline() const { return child(std::nullopt, false); }

void Context::Cancel() const { state_->cancel(); }

bool Context::Done() const {
  if (state_->isCancelled()) {
    return true;
  }
  return state_->deadline && Clock::now() >= *state_->deadline;
}

// Cancellation is tested first, so a context both cancelled and past its deadline reports
// kCanceled.
std::optional<Error> Context::Err() const {
  if (state_->isCancelled()) {
    return Error(kCanceled);
  }
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    return Error(kDeadlineExceeded);
  }
  return std::nullopt;
}

std::optional<Context::TimePoint> Context::Deadline() const { return state_->deadline; }

std::optional<std::chrono::nanoseconds> Context::Remaining() const {
  if (!state_->deadline) {
    return std::nullopt;
  }
  auto left = *state_->deadline - Clock::now();
  return std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds::zero());
}

bool Context::WaitFor(std::chrono::nanoseconds duration) const {
  const auto until = Clock::now() + duration;
  const auto wake = state_->deadline ? std::min(until, *state_->deadline) : until;
  std::unique_lock lock(state_->mu);
  // The predicate guards against spurious wake-ups; waiting releases mu, so cancel() can set the
  // flag meanwhile.
  state_->cv.wait_until(lock, wake, [&] { return state_->cancelled; });
  if (state_->cancelled) {
    return false;
  }
  // With 5 s asked and 2 s left, the sleep ends at 2 s and gives false. The second test keeps it
  // false even if the thread wakes after the full 5 s.
  return Clock::now() >= until && !(state_->deadline && until > *state_->deadline);
}

Context::Registration Context::OnCancel(std::function<void()> callback) const {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled) {
      id = state_->next_id++;
      state_->callbacks.emplace_back(id, std::move(callback));
    }
  }
  // The callback was not moved in this case, so it is still callable, and it runs after mu is
  // released.
  if (id == 0) {
    callback();
    return Registration();
  }
  return Registration(std::static_pointer_cast<void>(state_), id);
}

Context::Registration::Registration(std::weak_ptr<void> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

Context::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Unregisters the callback held so far before taking over the other one.
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Context::Registration::~Registration() { reset(); }

void Context::Registration::reset() {
  if (id_ == 0) {
    return;
  }
  // If the State is gone, its callback list went with it and nothing is left to remove.
  if (auto locked = state_.lock()) {
    auto* state = static_cast<Context::State*>(locked.get());
    bool removed = false;
    {
      std::lock_guard lock(state->mu);
      removed = std::erase_if(state->callbacks, [this](const auto& entry) { return entry.first == id_; }) > 0;
    }
    if (!removed) {
      // cancel() took the callback: wait until it has run.
      std::lock_guard run(state->running);
    }
  }
  id_ = 0;
  state_.reset();
}

}  // namespace korvane::core
