#pragma once
// TaskRunner: runs each task of the model's commands on a thread of its own and
// puts its message on the event queue. Its destructor joins every thread, so it
// must be destroyed before the model, the service and the queue the tasks use:
// declare it after them. Finished threads are joined as new ones start.

#include <atomic>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "internal/tui/event_queue.hpp"
#include "internal/tui/messages.hpp"

namespace korvane::tui {

class TaskRunner {
 public:
  explicit TaskRunner(EventQueue& queue) : queue_(queue) {}
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts every task; called from the event loop only.
  void Start(std::vector<Task> tasks);
  // Waits for every thread started so far.
  void JoinAll();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap();

  EventQueue& queue_;
  std::list<Worker> workers_;
};

}  // namespace korvane::tui
