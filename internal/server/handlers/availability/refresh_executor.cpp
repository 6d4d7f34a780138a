/*
 * Runs queued tasks on a bounded set of threads. Both submit methods go through push, which adds
 * to a lane, starts a thread if too few are idle and wakes a waiting one; each thread loops in
 * work until Stop. mu_ guards the lanes, the idle count and the thread list, and is released while
 * a task runs.
 */
#include "internal/server/handlers/availability/refresh_executor.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace korvane::handlers {

// Limits below 1 are raised to 1, so a setting of 0 threads still gives one.
RefreshExecutor::RefreshExecutor(RefreshExecutorLimits limits)
    : limits_{std::max(1, limits.threads), std::max<std::size_t>(1, limits.queue_cap)},
      ctx_(core::Context::Background().WithCancel()) {}

RefreshExecutor::~RefreshExecutor() { Stop(); }

RefreshExecutor::Admission RefreshExecutor::Submit(Task task) { return push(refreshes_, std::move(task)); }

RefreshExecutor::Admission RefreshExecutor::SubmitNotice(Task task) { return push(notices_, std::move(task)); }

RefreshExecutor::Admission RefreshExecutor::push(std::deque<Task>& lane, Task task) {
  std::unique_lock lock(mu_);
  if (stopped_) {
    return Admission::kStopped;
  }
  if (lane.size() >= limits_.queue_cap) {
    return Admission::kFull;
  }
  lane.push_back(std::move(task));
  // A new thread only when no thread is free for the work now waiting.
  if (idle_ < notices_.size() + refreshes_.size() && threads_.size() < static_cast<std::size_t>(limits_.threads)) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // The system has no thread to give: the threads there are serve the queue;
      // without any, the task would never run.
      if (threads_.empty()) {
        // mu_ has been held since push_back, so the last entry is still this task.
        lane.pop_back();
        return Admission::kStopped;
      }
    }
  }
  lock.unlock();
  cv_.notify_one();
  return Admission::kAccepted;
}

void RefreshExecutor::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopped_ || !notices_.empty() || !refreshes_.empty(); });
    --idle_;
    if (stopped_) {
      return;
    }
    std::deque<Task>& lane = !notices_.empty() ? notices_ : refreshes_;
    Task task = std::move(lane.front());
    lane.pop_front();
    lock.unlock();
    // Runs without mu_, so a task may submit further work. A task must catch its own exceptions:
    // one that leaves the thread ends the process.
    task(ctx_);
    task = nullptr;  // what the task holds goes before the next wait
    lock.lock();
  }
}

// Must not be called from a task, whose thread would then join itself. The joins happen outside
// mu_ because a thread needs it to see stopped_ and leave; the dropped tasks are destroyed after
// the joins, also unlocked.
void RefreshExecutor::Stop() {
  std::vector<std::thread> threads;
  std::deque<Task> dropped_notices;
  std::deque<Task> dropped_refreshes;
  {
    std::lock_guard lock(mu_);
    if (stopped_) {
      return;
    }
    stopped_ = true;
    threads.swap(threads_);
    dropped_notices.swap(notices_);
    dropped_refreshes.swap(refreshes_);
  }
  ctx_.Cancel();
  cv_.notify_all();
  for (std::thread& t : threads) {
    t.join();
  }
}

std::size_t RefreshExecutor::Threads() const {
  std::lock_guard lock(mu_);
  // Gives 0 after Stop, which empties the list.
  return threads_.size();
}

std::size_t RefreshExecutor::Queued() const {
  std::lock_guard lock(mu_);
  return notices_.size() + refreshes_.size();
}

}  // namespace korvane::handlers
