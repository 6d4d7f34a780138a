/*
 * Tracks message ids in one mutex-guarded map, where an entry is either in flight or processed and
 * carries the time it entered that state. A claim inserts an entry, after which processing
 * overwrites it or a release erases it; the sweep removes only overwritten ones. Methods that need
 * the time read the clock before taking the lock, so a supplied clock never runs under it.
 */
#include "internal/backend/telia/webhook_dedup.hpp"

namespace korvane::telia {

ProcessedMessages::ProcessedMessages(std::chrono::nanoseconds retention, Clock clock)
    : retention_(retention), clock_(std::move(clock)) {}

core::TimePoint ProcessedMessages::now() const {
  if (clock_) {
    return clock_();
  }
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

bool ProcessedMessages::TryClaim(std::string_view id) {
  if (id.empty()) {
    return true;
  }
  const core::TimePoint at = now();
  std::lock_guard lock(mu_);
  // Lookup and insert are one step under the lock, so of two simultaneous claims exactly one gets
  // true.
  return entries_.try_emplace(std::string(id), Entry{true, at}).second;
}

void ProcessedMessages::Release(std::string_view id) {
  if (id.empty()) {
    return;
  }
  std::lock_guard lock(mu_);
  const auto it = entries_.find(std::string(id));
  // A processed entry stays, so a late release cannot reopen a finished id.
  if (it != entries_.end() && it->second.in_flight) {
    entries_.erase(it);
  }
}

void ProcessedMessages::MarkProcessed(std::string_view id) {
  if (id.empty()) {
    return;
  }
  const core::TimePoint at = now();
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(std::string(id), Entry{false, at});
}

bool ProcessedMessages::IsDuplicate(std::string_view id) const {
  if (id.empty()) {
    return false;
  }
  std::lock_guard lock(mu_);
  return entries_.contains(std::string(id));
}

std::size_t ProcessedMessages::Sweep() {
  const core::TimePoint cutoff = now() - retention_;
  std::lock_guard lock(mu_);
  return std::erase_if(entries_, [&](const auto& kv) { return !kv.second.in_flight && kv.second.at < cutoff; });
}

std::size_t ProcessedMessages::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace korvane::telia
