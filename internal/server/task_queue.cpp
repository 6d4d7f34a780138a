#include "internal/server/task_queue.hpp"

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "internal/logging/logging.hpp"

namespace korvane::server::detail {
namespace {

// How long tasks beyond the eager threads wait before the grower looks at the
// cores, and the share of them the process must leave unused for it to add threads.
// Short tasks on a busy core are taken within this by the threads there are; tasks
// that still wait while the cores have room wait on threads blocked in their work.
constexpr std::chrono::milliseconds kGrowWindow{2};
constexpr double kBusyShare = 0.8;
// On busy cores, the longest a task waits before a thread is added for it anyway:
// the threads there are may all be running long CPU-bound answers (an export), and
// a request behind them would otherwise wait for one of them to end.
constexpr std::chrono::milliseconds kLongestWait{50};

std::size_t allowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  return allowed > 0 ? static_cast<std::size_t>(allowed) : std::max(1u, std::thread::hardware_concurrency());
}

std::chrono::nanoseconds processCPUTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

DynamicTaskQueue::DynamicTaskQueue(std::size_t max_threads, std::chrono::nanoseconds idle_timeout, CPUTime cpu_time)
    : max_threads_(max_threads),
      idle_timeout_(idle_timeout),
      cores_(allowedCores()),
      eager_threads_(std::max<std::size_t>(4, 2 * cores_)),
      cpu_time_(cpu_time ? std::move(cpu_time) : CPUTime(processCPUTime)) {}

void DynamicTaskQueue::Enqueue(std::function<void()> task) {
  std::unique_lock lock(mu_);
  joinRetired(lock);
  tasks_.push_back(Task{std::move(task), std::chrono::steady_clock::now()});
  waiting_.store(tasks_.size(), std::memory_order_relaxed);
  bool watch = false;
  std::size_t now = 0;
  if (shortfall() > 0) {
    if (total() < eager_threads_) {
      now = reserve(1);
    } else {
      if (!grower_.joinable()) {
        grower_ = std::jthread([this](std::stop_token stop) { grow(stop); });
      }
      watch = true;
    }
  }
  if (now > 0) {
    start(lock, now);
  }
  lock.unlock();
  cv_.notify_one();
  if (watch) {
    grow_cv_.notify_one();
  }
}

std::size_t DynamicTaskQueue::shortfall() const {
  if (stopping_ || total() >= max_threads_ || tasks_.size() <= available()) {
    return 0;
  }
  return tasks_.size() - available();
}

std::size_t DynamicTaskQueue::reserve(std::size_t wanted) {
  const std::size_t count = std::min(wanted, max_threads_ - std::min(max_threads_, total()));
  starting_ += count;
  unregistered_ += count;
  return count;
}

// Creating a thread takes tens of microseconds and more on a loaded machine; with the
// lock held, every worker finishing a task and every Enqueue would wait for it.
void DynamicTaskQueue::start(std::unique_lock<std::mutex>& lock, std::size_t count) {
  lock.unlock();
  std::vector<std::thread> made;
  made.reserve(count);
  std::string failure;
  try {
    for (std::size_t i = 0; i < count; ++i) {
      made.emplace_back([this] { work(); });
    }
  } catch (const std::exception& e) {
    failure = e.what();  // out of threads: the ones there are serve the queue
  }
  lock.lock();
  const std::size_t missing = count - made.size();
  starting_ -= missing;
  unregistered_ -= count;
  for (auto& t : made) {
    const auto id = t.get_id();
    threads_.emplace(id, std::move(t));
  }
  if (unregistered_ == 0 && stopping_) {
    registered_cv_.notify_all();
  }
  if (!failure.empty()) {
    logging::WithField("error", failure).Error("HTTP worker thread not started");
  }
}

void DynamicTaskQueue::grow(std::stop_token stop) {
  std::unique_lock lock(mu_);
  // When a thread was last added on busy cores: at most one per kLongestWait.
  auto forced = std::chrono::steady_clock::now() - kLongestWait;
  while (true) {
    if (!grow_cv_.wait(lock, stop, [this] { return shortfall() > 0; })) {
      return;  // stopped
    }
    const auto cpu_before = cpu_time_();
    const auto from = std::chrono::steady_clock::now();
    grow_cv_.wait_for(lock, stop, kGrowWindow, [] { return false; });
    if (stop.stop_requested()) {
      return;
    }
    const std::size_t short_by = shortfall();
    if (short_by == 0) {
      continue;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - from;
    const std::chrono::duration<double> used = cpu_time_() - cpu_before;
    std::size_t count = 0;
    if (used >= kBusyShare * static_cast<double>(cores_) * elapsed) {
      // The cores are busy: more threads would only take turns on them, unless a
      // task has waited too long.
      const auto now = std::chrono::steady_clock::now();
      if (now - tasks_.front().queued >= kLongestWait && now - forced >= kLongestWait) {
        count = reserve(1);
        forced = now;
      }
    } else {
      count = reserve(short_by);
    }
    if (count > 0) {
      start(lock, count);
    }
  }
}

void DynamicTaskQueue::joinRetired(std::unique_lock<std::mutex>& lock) {
  if (retired_.empty()) {
    return;
  }
  std::vector<std::thread> done;
  done.swap(retired_);
  lock.unlock();
  // They have left work() already; each join returns at once.
  for (auto& t : done) {
    t.join();
  }
  lock.lock();
}

std::size_t DynamicTaskQueue::Threads() {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void DynamicTaskQueue::Shutdown() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  if (grower_.joinable()) {
    grower_.request_stop();
    std::jthread grower = std::move(grower_);
    lock.unlock();
    grower.join();
    lock.lock();
  }
  // Threads being started by an Enqueue on another thread are joined too.
  registered_cv_.wait(lock, [this] { return unregistered_ == 0; });
  while (!threads_.empty()) {
    auto node = threads_.extract(threads_.begin());
    lock.unlock();
    node.mapped().join();
    lock.lock();
  }
  joinRetired(lock);
}

void DynamicTaskQueue::work() {
  std::unique_lock lock(mu_);
  --starting_;
  while (true) {
    ++idle_;
    const bool woken = cv_.wait_for(lock, idle_timeout_, [this] { return !tasks_.empty() || stopping_; });
    --idle_;
    if (tasks_.empty()) {
      if (!woken && !stopping_) {
        // Idle too long: hand our own handle over to be joined by someone else. A
        // thread whose starter has not registered it yet waits another round.
        auto self = threads_.extract(std::this_thread::get_id());
        if (self.empty()) {
          continue;
        }
        retired_.push_back(std::move(self.mapped()));
      }
      return;  // stopping (Shutdown joins us) or retired
    }
    auto task = std::move(tasks_.front().run);
    tasks_.pop_front();
    waiting_.store(tasks_.size(), std::memory_order_relaxed);
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      logging::WithField("error", e.what()).Error("HTTP worker task failed");
    } catch (...) {
      logging::WithField("error", "unknown fault").Error("HTTP worker task failed");
    }
    lock.lock();
  }
}

}  // namespace korvane::server::detail
