#include "internal/tui/task_runner.hpp"

#include <exception>
#include <utility>

namespace korvane::tui {

TaskRunner::~TaskRunner() { JoinAll(); }

void TaskRunner::Start(std::vector<Task> tasks) {
  reap();
  for (auto& task : tasks) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, task = std::move(task), done] {
      // Last line of defence: an exception escaping a task would end the process
      // with the terminal still in raw mode. The task's message is lost instead.
      try {
        if (auto msg = task()) {
          queue_.Push(std::move(*msg));
        }
      } catch (...) {
      }
      done->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(done)});
  }
}

void TaskRunner::JoinAll() {
  for (auto& w : workers_) {
    if (w.thread.joinable()) w.thread.join();
  }
  workers_.clear();
}

void TaskRunner::reap() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace korvane::tui
