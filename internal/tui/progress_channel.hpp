#pragma once
// ProgressChannel: the bounded hand-over of one sync's progress reports to the
// screen. The syncing thread only ever tries to put a report in; when the channel
// is full the report is dropped, so a slow screen never holds up a sync. The next
// report corrects the display.
//
// Safe for one writer and any number of readers on any threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "internal/tui/messages.hpp"

namespace korvane::tui {

class ProgressChannel {
 public:
  explicit ProgressChannel(std::size_t capacity) : capacity_(capacity) {}

  // Puts `msg` in when there is room and the channel is open; never waits.
  // False when it was dropped.
  bool TryPush(syncProgressMsg msg);

  // No more reports will come; waiting readers wake up.
  void Close();

  // Waits for the next report; nothing once the channel is closed and empty.
  std::optional<syncProgressMsg> Receive();

 private:
  const std::size_t capacity_;
  // mu_ guards items_ and closed_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<syncProgressMsg> items_;
  bool closed_ = false;
};

}  // namespace korvane::tui
