#pragma once
// The threads that run asynchronous Ability refreshes. A refresh mostly waits (for
// Telia, for the webhook's answer, for the callback receiver), so many run at once
// on a fixed number of threads; past that they queue. Nothing grows without bound:
// threads are started as work arrives, never more than the limit, and the queue
// refuses work beyond its cap.
//
// Two lanes share the threads: refreshes, and notices (the failure callback of a
// refresh the full queue refused), which are served first so that every refused
// refresh still gets its one callback soon. Each lane has the same cap.
//
// Stop cancels the context every task was given, drops what is still queued
// (those tasks never run) and joins the threads; it returns only when no task
// runs any more. After Stop nothing is accepted.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/core/context.hpp"

namespace korvane::handlers {

struct RefreshExecutorLimits {
  int threads = 64;
  std::size_t queue_cap = 10000;
};

class RefreshExecutor {
 public:
  // A task gets the executor's context, which Stop cancels.
  using Task = std::function<void(const core::Context& ctx)>;
  enum class Admission { kAccepted, kFull, kStopped };

  explicit RefreshExecutor(RefreshExecutorLimits limits);
  // Stops (see Stop).
  ~RefreshExecutor();
  RefreshExecutor(const RefreshExecutor&) = delete;
  RefreshExecutor& operator=(const RefreshExecutor&) = delete;

  // Queues a refresh; kFull when queue_cap refreshes wait already; kStopped after
  // Stop (or when not even one thread could be started).
  Admission Submit(Task task);
  // Queues a notice, served before any waiting refresh; kFull past its own cap.
  Admission SubmitNotice(Task task);

  // Cancels running tasks, drops queued ones and joins the threads. A second call
  // returns at once.
  void Stop();

  // Threads started so far (never more than the limit).
  std::size_t Threads() const;
  // Tasks waiting in either lane.
  std::size_t Queued() const;

 private:
  Admission push(std::deque<Task>& lane, Task task);
  void work();

  const RefreshExecutorLimits limits_;
  const core::Context ctx_;  // cancelled by Stop

  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<Task> notices_;
  std::deque<Task> refreshes_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // threads waiting for work
  bool stopped_ = false;
};

}  // namespace korvane::handlers
