#include "internal/server/task_queue.hpp"

#include <exception>

#include "internal/logging/logging.hpp"

namespace korvane::server::detail {

void DynamicTaskQueue::Enqueue(std::function<void()> task) {
  std::unique_lock lock(mu_);
  joinRetired(lock);
  tasks_.push_back(std::move(task));
  waiting_.store(tasks_.size(), std::memory_order_relaxed);
  if (tasks_.size() > idle_ && threads_.size() < max_threads_) {
    std::thread t([this] { work(); });
    const auto id = t.get_id();
    threads_.emplace(id, std::move(t));
  }
  lock.unlock();
  cv_.notify_one();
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
  while (true) {
    ++idle_;
    const bool woken = cv_.wait_for(lock, idle_timeout_, [this] { return !tasks_.empty() || stopping_; });
    --idle_;
    if (tasks_.empty()) {
      if (!woken && !stopping_) {
        // Idle too long: hand our own handle over to be joined by someone else.
        auto self = threads_.extract(std::this_thread::get_id());
        if (!self.empty()) {
          retired_.push_back(std::move(self.mapped()));
        }
      }
      return;  // stopping (Shutdown joins us) or retired
    }
    auto task = std::move(tasks_.front());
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
