/*
 * Tracks message ids through three states: absent, in flight (the entry holds a flight) and
 * processed (the flight is null). Claim moves an id from absent to in flight; MarkProcessed or
 * Release then lands the flight, which hands its outcome to the deliveries blocked in Claim. Sweep
 * later removes old processed entries. One mutex guards all of it, and waiters sleep on a
 * condition variable that shares that mutex.
 */
#include "internal/backend/telia/webhook/webhook_dedup.hpp"

namespace korvane::telia {

ProcessedMessages::ProcessedMessages(std::chrono::nanoseconds retention, Clock clock)
    : retention_(retention), clock_(std::move(clock)) {}

core::TimePoint ProcessedMessages::now() const {
  if (clock_) {
    return clock_();
  }
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

ClaimResult ProcessedMessages::Claim(std::string_view id, std::chrono::nanoseconds wait) {
  if (id.empty()) {
    return ClaimResult::Taken;
  }
  const core::TimePoint at = now();
  // The deadline is taken before the lock so that a long queue for it counts.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(mu_);
  auto [it, inserted] = entries_.try_emplace(std::string(id), Entry{std::make_shared<Flight>(), at});
  if (inserted) {
    return ClaimResult::Taken;
  }
  if (!it->second.flight) {
    return ClaimResult::Processed;
  }
  // The entry may be erased or replaced while we wait; the flight outlives it.
  const std::shared_ptr<Flight> flight = it->second.flight;
  ++waiting_;
  // A landed flight wins over a closed tracker, since done is tested first on return. With a wait
  // of zero the deadline has passed already, so an unfinished flight gives Busy without blocking.
  settled_.wait_until(lock, deadline, [&] { return flight->done || closed_; });
  --waiting_;
  return flight->done ? flight->outcome : ClaimResult::Busy;
}

// Waiters hold their own pointer to the flight, so the outcome still reaches them after the entry
// drops its pointer or is erased.
void ProcessedMessages::land(Entry& entry, ClaimResult outcome) {
  if (entry.flight) {
    entry.flight->done = true;
    entry.flight->outcome = outcome;
    entry.flight.reset();
    // Waiters give up on their own deadlines, so each must see every landing.
    settled_.notify_all();
  }
}

void ProcessedMessages::Release(std::string_view id, bool retry) {
  if (id.empty()) {
    return;
  }
  std::lock_guard lock(mu_);
  const auto it = entries_.find(std::string(id));
  // Without a flight the id is processed already, and a late Release must not make it claimable
  // again.
  if (it != entries_.end() && it->second.flight) {
    land(it->second, retry ? ClaimResult::Retry : ClaimResult::Failed);
    entries_.erase(it);
  }
}

void ProcessedMessages::MarkProcessed(std::string_view id) {
  if (id.empty()) {
    return;
  }
  const core::TimePoint at = now();
  std::lock_guard lock(mu_);
  // Creates the entry when the id was never claimed, so marking works without a claim. The time is
  // set anew below, which makes the retention run from the end of processing rather than from the
  // claim.
  Entry& entry = entries_[std::string(id)];
  land(entry, ClaimResult::Processed);
  entry.at = at;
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
  // The comparison is strict: with 24 h of retention, an id marked at 10:00 survives a sweep at
  // exactly 10:00 the next day and goes with a later one.
  return std::erase_if(entries_, [&](const auto& kv) { return !kv.second.flight && kv.second.at < cutoff; });
}

std::size_t ProcessedMessages::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void ProcessedMessages::Close() {
  std::lock_guard lock(mu_);
  // Stays set, so later claims on an id in flight return Busy at once; an absent id can still be
  // claimed.
  closed_ = true;
  settled_.notify_all();
}

std::size_t ProcessedMessages::WaitingForTest() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace korvane::telia
