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
#include <stop_token>
#include <thread>
#include <vector>

namespace korvane::server::detail {

// Runs each task on an idle thread, or on a new one: at once while fewer than two
// per core the process may run on exist, and beyond that only for tasks that have
// waited a moment while the cores had room, so that a burst of short tasks on a busy
// core is not spread over threads that only take the core from each other, while
// tasks blocked in their work (on a database, a lock) still get a thread each up to
// `max_threads`. A task that has waited long on busy cores still gets a thread, one
// at a time, so that a few long CPU-bound tasks cannot hold every other request back
// for their whole run. Beyond the cap tasks wait in order. A thread idle for `idle_timeout`
// ends, so a burst leaves no threads behind. A task that throws is logged; the
// thread goes on. Shutdown waits for every task.
class DynamicTaskQueue {
 public:
  // The CPU time the process has used so far; tests give their own.
  using CPUTime = std::function<std::chrono::nanoseconds()>;

  DynamicTaskQueue(std::size_t max_threads, std::chrono::nanoseconds idle_timeout, CPUTime cpu_time = {});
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
  // Counts up to `wanted` threads as starting (within the cap) and returns how many
  // the caller must start, with start() and without the lock.
  std::size_t reserve(std::size_t wanted);
  void start(std::unique_lock<std::mutex>& lock, std::size_t count);
  // Threads that will take a task without a new one: idle, or started and not yet
  // waiting.
  std::size_t available() const { return idle_ + starting_; }
  // Threads alive or being started.
  std::size_t total() const { return threads_.size() + unregistered_; }
  // How many tasks wait that no available thread will take, when another thread may
  // start; 0 otherwise.
  std::size_t shortfall() const;
  void grow(std::stop_token stop);

  const std::size_t max_threads_;
  const std::chrono::nanoseconds idle_timeout_;
  // Cores the process may run on, and the threads started without waiting.
  const std::size_t cores_;
  const std::size_t eager_threads_;
  const CPUTime cpu_time_;
  // mu_ guards tasks_, idle_, starting_, unregistered_, stopping_, threads_, retired_
  // and grower_.
  std::mutex mu_;
  std::condition_variable cv_;
  // Wakes Shutdown when the threads being started are all registered.
  std::condition_variable registered_cv_;
  // Wakes the grower when tasks wait beyond the eager threads.
  std::condition_variable_any grow_cv_;
  struct Task {
    std::function<void()> run;
    std::chrono::steady_clock::time_point queued;
  };
  std::deque<Task> tasks_;
  // tasks_.size(), for Waiting.
  std::atomic<std::size_t> waiting_{0};
  std::size_t idle_ = 0;
  // Threads created (or about to be) that have not yet reached their first wait: they
  // take a waiting task as soon as they run, so they count as available. Without
  // this a burst of blocked tasks got a thread again at every look until the ones
  // started earlier had run.
  std::size_t starting_ = 0;
  // Threads reserved whose handle is not yet in threads_ (they are created without
  // the lock, then registered).
  std::size_t unregistered_ = 0;
  bool stopping_ = false;
  std::map<std::thread::id, std::thread> threads_;
  // Threads that ended on their idle time-out, joined by the next Enqueue or by
  // Shutdown (a thread cannot join itself).
  std::vector<std::thread> retired_;
  // Adds threads beyond the eager ones; started the first time it is needed.
  std::jthread grower_;
};

}  // namespace korvane::server::detail
