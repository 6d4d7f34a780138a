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

namespace korvane::tui {

class EventQueue {
 public:
  [[nodiscard]] static core::Result<std::unique_ptr<EventQueue>> New();
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Any thread; never blocks.
  void Push(Msg msg);
  // Readable while messages wait.
  int WakeFd() const { return readFd_; }
  // Every waiting message, oldest first; empties the wake pipe.
  std::vector<Msg> Drain();

 private:
  EventQueue(int read_fd, int write_fd) : readFd_(read_fd), writeFd_(write_fd) {}

  const int readFd_;
  const int writeFd_;
  // mu_ guards items_.
  std::mutex mu_;
  std::deque<Msg> items_;
};

}  // namespace korvane::tui
