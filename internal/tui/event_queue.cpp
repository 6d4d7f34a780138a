#include "internal/tui/event_queue.hpp"

namespace korvane::tui {

core::Result<std::unique_ptr<EventQueue>> EventQueue::New() {
  auto wake = WakePipe::New();
  if (!wake) {
    return core::Fail(core::Wrap(wake.error(), "event queue"));
  }
  return std::unique_ptr<EventQueue>(new EventQueue(std::move(*wake)));
}

void EventQueue::Push(Msg msg) {
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(msg));
  }
  wake_.Put(1);
}

std::vector<Msg> EventQueue::Drain() {
  // The pipe is emptied before the items are taken, so a message pushed in
  // between is either taken now or wakes the loop again.
  wake_.TakeAll();
  std::lock_guard lock(mu_);
  std::vector<Msg> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

}  // namespace korvane::tui
