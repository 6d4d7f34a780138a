/*
 * Passes progress messages from a syncing thread to waiting readers through a bounded queue, with
 * one mutex and one condition variable behind all its calls.
 */
#include "internal/tui/progress_channel.hpp"

#include <utility>

namespace korvane::tui {

bool ProgressChannel::TryPush(syncProgressMsg msg) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) {
      return false;
    }
    items_.push_back(std::move(msg));
  }
  cv_.notify_one();
  return true;
}

void ProgressChannel::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<syncProgressMsg> ProgressChannel::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closed_ || !items_.empty(); });
  // After Close, queued reports are still handed out first; nothing is returned until they are
  // gone.
  if (items_.empty()) {
    return std::nullopt;
  }
  syncProgressMsg msg = std::move(items_.front());
  items_.pop_front();
  return msg;
}

}  // namespace korvane::tui
