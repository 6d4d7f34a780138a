#pragma once
// EventQueue: the one thread-safe queue that feeds the manager's event loop with the
// messages of its command threads. A pipe wakes the loop, which waits on it together
// with the terminal's input and the signal pipe.

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/tui/messages.hpp"
#include "internal/tui/wake_pipe.hpp"

namespace korvane::tui {

class EventQueue {
 public:
  [[nodiscard]] static core::Result<std::unique_ptr<EventQueue>> New();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Any thread; never blocks.
  void Push(Msg msg);
  // Readable while messages wait.
  int WakeFd() const { return wake_.ReadFd(); }
  // Every waiting message, oldest first.
  std::vector<Msg> Drain();

 private:
  explicit EventQueue(WakePipe wake) : wake_(std::move(wake)) {}

  WakePipe wake_;
  // mu_ guards items_.
  std::mutex mu_;
  std::deque<Msg> items_;
};

}  // namespace korvane::tui
