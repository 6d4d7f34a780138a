/*
 * Runs each fetch on its own thread and passes its result, or the exception it threw, through a
 * mutex-guarded queue to Next(). Every thread queues one delivery even when its fetch throws, so
 * pending_ can count down from the number of fetches.
 */
#include "internal/sync/fetch_group.hpp"

#include <utility>

namespace korvane::sync {

FetchGroup::FetchGroup(const core::Context& parent, std::vector<Fetch> fetches)
    : ctx_(parent.WithCancel()), pending_(fetches.size()) {
  threads_.reserve(fetches.size());
  for (auto& fetch : fetches) {
    threads_.emplace_back([this, f = std::move(fetch)] {
      Delivery d;
      d.result.dataType = f.dataType;
      try {
        core::Context ctx = ctx_;
        f.run(ctx, d.result);
      } catch (...) {
        d.fault = std::current_exception();
      }
      {
        std::lock_guard lock(mu_);
        ready_.push_back(std::move(d));
      }
      cv_.notify_one();
    });
  }
}

FetchGroup::~FetchGroup() {
  // Cancelling comes first; otherwise the joins would wait for unfinished fetches to run their
  // full course.
  ctx_.Cancel();
  for (auto& t : threads_) {
    if (t.joinable()) {
      t.join();
    }
  }
}

std::optional<FetchResult> FetchGroup::Next() {
  std::unique_lock lock(mu_);
  if (pending_ == 0) {
    return std::nullopt;
  }
  cv_.wait(lock, [this] { return !ready_.empty(); });
  Delivery d = std::move(ready_.front());
  ready_.pop_front();
  --pending_;
  lock.unlock();
  // The delivery is already counted as taken, so a caller that catches this can go on calling
  // Next().
  if (d.fault) {
    std::rethrow_exception(d.fault);
  }
  return std::move(d.result);
}

}  // namespace korvane::sync
