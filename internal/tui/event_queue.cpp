#include "internal/tui/event_queue.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace korvane::tui {

core::Result<std::unique_ptr<EventQueue>> EventQueue::New() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return core::Fail(core::Errorf("event queue: {}", std::strerror(errno)));
  }
  return std::unique_ptr<EventQueue>(new EventQueue(fds[0], fds[1]));
}

EventQueue::~EventQueue() {
  close(readFd_);
  close(writeFd_);
}

void EventQueue::Push(Msg msg) {
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(msg));
  }
  // One byte per message at most; a full pipe already wakes the loop.
  const char byte = 1;
  [[maybe_unused]] auto n = write(writeFd_, &byte, 1);
}

std::vector<Msg> EventQueue::Drain() {
  char buf[256];
  while (read(readFd_, buf, sizeof buf) > 0) {
  }
  std::lock_guard lock(mu_);
  std::vector<Msg> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

}  // namespace korvane::tui
