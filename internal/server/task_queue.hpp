#pragma once
// Module-internal: the connection threads of the HTTP listener.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::server::detail {

// Runs each task on an idle thread, or on a new one while fewer than `max_threads`
// exist; beyond that tasks wait in order. A connection holds its thread for its
// whole keep-alive life, so a fixed small pool would let idle or slow connections
// starve new ones. Threads stay for reuse until Shutdown, which waits for every task.
class DynamicTaskQueue {
 public:
  explicit DynamicTaskQueue(std::size_t max_threads) : max_threads_(max_threads) {}
  ~DynamicTaskQueue() { Shutdown(); }
  DynamicTaskQueue(const DynamicTaskQueue&) = delete;
  DynamicTaskQueue& operator=(const DynamicTaskQueue&) = delete;

  void Enqueue(std::function<void()> task);
  // Lets queued and running tasks finish, then joins every thread. Idempotent.
  void Shutdown();

 private:
  void work();

  const std::size_t max_threads_;
  // mu_ guards tasks_, idle_, stopping_ and threads_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace korvane::server::detail
