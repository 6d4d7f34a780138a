#pragma once
// Cancellation and deadline, handed to every blocking operation.
//
// A Context is a cheap, copyable handle on shared state. Children made with
// WithCancel/WithTimeout/WithDeadline end when their parent ends, never the other
// way round, and a child's deadline is never later than its parent's. Blocking code
// either polls Done(), sleeps with WaitFor(), or registers an OnCancel callback that
// interrupts what it waits on (a database statement, a socket). All members are
// safe to call from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "internal/core/error.hpp"

namespace korvane::core {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // A context that never ends on its own.
  static Context Background();
  // A context that ends at `deadline` (or when cancelled): what
  // Background().WithDeadline(deadline) gives, without the parent no one else could
  // reach. For work done per request.
  static Context Until(TimePoint deadline);

  // A child that also ends when Cancel() is called on it.
  Context WithCancel() const;
  // A child that ends at `deadline` at the latest.
  Context WithDeadline(TimePoint deadline) const;
  // A child that ends `timeout` from now at the latest.
  Context WithTimeout(std::chrono::nanoseconds timeout) const;
  // A child that ends when this one is cancelled but has no deadline: for work
  // that may outlast the caller's time limit, as a streamed answer whose every
  // write has a time limit of its own.
  Context WithoutDeadline() const;

  // Ends this context and all its children. Idempotent; later calls are ignored.
  void Cancel() const;

  // True once cancelled or past the deadline.
  bool Done() const;
  // Why the context ended: an error with identity kCanceled or kDeadlineExceeded;
  // nullopt while it has not.
  std::optional<Error> Err() const;
  // The effective deadline, nullopt when there is none.
  std::optional<TimePoint> Deadline() const;
  // Time left before the deadline (zero when past it), nullopt when there is none.
  std::optional<std::chrono::nanoseconds> Remaining() const;

  // Sleeps for `duration` unless the context ends first. True when the full
  // duration passed, false when the context ended.
  bool WaitFor(std::chrono::nanoseconds duration) const;

  // Keeps a cancellation callback registered; unregisters it when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    Registration(std::weak_ptr<void> state, std::uint64_t id);
    void reset();
    std::weak_ptr<void> state_;
    std::uint64_t id_ = 0;
  };

  // Calls `callback` once when the context is cancelled (explicitly or through a
  // parent; not when a deadline merely passes). When it already is, the callback runs
  // at once on this thread. The callback runs on the cancelling thread and must not
  // block or call back into this context.
  [[nodiscard]] Registration OnCancel(std::function<void()> callback) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Context child(std::optional<TimePoint> deadline, bool keep_deadline = true) const;

  std::shared_ptr<State> state_;
};

}  // namespace korvane::core
