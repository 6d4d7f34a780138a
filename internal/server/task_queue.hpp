#pragma once
// Module-internal: the worker threads of the HTTP listener.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::server::detail {

// Runs each task on an idle thread, or on a new one while fewer than `max_threads`
// exist; beyond that tasks wait in order. A thread idle for `idle_timeout` ends, so
// a burst leaves no threads behind. A task that throws is logged; the thread goes
// on. Shutdown waits for every task.
class DynamicTaskQueue {
 public:
  DynamicTaskQueue(std::size_t max_threads, std::chrono::nanoseconds idle_timeout)
      : max_threads_(max_threads), idle_timeout_(idle_timeout) {}
  ~DynamicTaskQueue() { Shutdown(); }
  DynamicTaskQueue(const DynamicTaskQueue&) = delete;
  DynamicTaskQueue& operator=(const DynamicTaskQueue&) = delete;

  void Enqueue(std::function<void()> task);
  // Lets queued and running tasks finish, then joins every thread. Idempotent.
  void Shutdown();
  // Threads alive now (busy or idle).
  std::size_t Threads();
  // Whether tasks wait for a thread to take them now. Lock-free, for a worker that
  // decides whether to hold its thread a moment longer.
  bool Waiting() const { return waiting_.load(std::memory_order_relaxed) > 0; }

 private:
  void work();
  void joinRetired(std::unique_lock<std::mutex>& lock);

  const std::size_t max_threads_;
  const std::chrono::nanoseconds idle_timeout_;
  // mu_ guards tasks_, idle_, stopping_, threads_ and retired_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  // tasks_.size(), for Waiting.
  std::atomic<std::size_t> waiting_{0};
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> threads_;
  // Threads that ended on their idle time-out, joined by the next Enqueue or by
  // Shutdown (a thread cannot join itself).
  std::vector<std::thread> retired_;
};

}  // namespace korvane::server::detail
