#pragma once
// Module-internal: waiting on a condition variable until a predicate holds or a
// Context ends, whichever comes first.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <type_traits>

#include "internal/core/context.hpp"

namespace korvane::telia::detail {

// Takes `mu` (which guards what `ready` and `take` read and which every notifier
// of `cv` holds while changing it) and waits until `ready()` holds, then returns
// `take()`, both run under `mu`. Returns nullopt when `ctx` ends first; `ready` is
// checked first, so a context that has ended already still gets what is there.
template <typename Ready, typename Take>
auto WaitUntil(std::mutex& mu, std::condition_variable& cv, const core::Context& ctx, Ready ready, Take take)
    -> std::optional<std::invoke_result_t<Take&>> {
  // Registered before the lock is taken and ended after it is released: the
  // callback takes the lock (so its wake-up cannot slip in between a check and the
  // wait), and a cancelled context calls back at once, on this thread.
  const core::Context::Registration wake = ctx.OnCancel([&mu, &cv] {
    { std::lock_guard guard(mu); }
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  while (true) {
    if (ready()) {
      return take();
    }
    if (ctx.Done()) {
      return std::nullopt;
    }
    if (auto deadline = ctx.Deadline()) {
      cv.wait_until(lock, *deadline);
    } else {
      cv.wait(lock);
    }
  }
}

}  // namespace korvane::telia::detail
