#pragma once
// The message ids the webhook has taken, so that a document the forwarder delivers
// again is acknowledged without being processed twice.
//
// An id is claimed atomically before its document is processed. Processing ends
// either in MarkProcessed (the id is then refused until the sweep drops it, at
// least the retention and at most the retention plus one sweep interval later) or
// in Release (a failure: the next delivery is processed again). A delivery that
// finds its id still in flight waits for that delivery to end and takes over its
// outcome: acknowledging it before the first has stored anything would lose the
// document when the first then fails. The empty id is never recorded: such
// documents are processed on every delivery.
//
// Lives in memory only; a restart forgets every id. Safe for concurrent use.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/core/time_format.hpp"

namespace korvane::telia {

// What a delivery of an id is to do.
enum class ClaimResult {
  Taken,      // the caller processes it and ends in MarkProcessed or Release
  Processed,  // processed already, now or by the delivery it waited for
  Failed,     // the delivery it waited for failed for good (it was acknowledged)
  Retry,      // the delivery it waited for failed and asked for another
  Busy,       // still in flight when the wait ended, or the messages were closed
};

class ProcessedMessages {
 public:
  using Clock = std::function<core::TimePoint()>;

  explicit ProcessedMessages(std::chrono::nanoseconds retention = std::chrono::hours(24), Clock clock = {});

  // Claims the id (always Taken for the empty id). When a delivery of it is in
  // flight, blocks until that one ends, at most `wait`, and answers with its
  // outcome; Busy when it has not ended by then or Close was called.
  ClaimResult Claim(std::string_view id, std::chrono::nanoseconds wait);
  // Claim without waiting: true when the caller now holds the claim.
  bool TryClaim(std::string_view id) { return Claim(id, std::chrono::nanoseconds::zero()) == ClaimResult::Taken; }
  // Frees a claim that did not end in processing; `retry` tells deliveries that
  // waited for it whether the failure asked for another delivery.
  void Release(std::string_view id, bool retry = true);
  // Records the id as processed now, replacing its claim.
  void MarkProcessed(std::string_view id);
  // Claimed or processed.
  bool IsDuplicate(std::string_view id) const;
  // Drops processed ids older than the retention; the number dropped. Claims in
  // flight stay.
  std::size_t Sweep();
  std::size_t Size() const;
  // Ends every wait at once (Busy), now and later. Repeated calls are harmless.
  void Close();
  // Deliveries waiting in Claim now.
  std::size_t WaitingForTest() const;

 private:
  // One delivery in flight, shared with the deliveries that wait for it.
  struct Flight {
    bool done = false;
    ClaimResult outcome = ClaimResult::Busy;
  };
  struct Entry {
    std::shared_ptr<Flight> flight;  // null once processed
    core::TimePoint at;
  };
  core::TimePoint now() const;
  // Ends the entry's flight, if any, with `outcome` and wakes its waiters; mu_ held.
  void land(Entry& entry, ClaimResult outcome);

  const std::chrono::nanoseconds retention_;
  const Clock clock_;
  // mu_ guards entries_, the flights they hold, closed_ and waiting_; settled_ is signalled
  // when a flight ends or on Close.
  mutable std::mutex mu_;
  std::condition_variable settled_;
  std::unordered_map<std::string, Entry> entries_;
  bool closed_ = false;
  std::size_t waiting_ = 0;
};

// A claim that is released when it goes out of scope unless it was marked
// processed or failed first; released that way it asks for another delivery.
class MessageClaim {
 public:
  MessageClaim(ProcessedMessages& messages, std::string id) : messages_(messages), id_(std::move(id)) {}
  ~MessageClaim() {
    if (!done_) messages_.Release(id_, true);
  }
  MessageClaim(const MessageClaim&) = delete;
  MessageClaim& operator=(const MessageClaim&) = delete;

  void MarkProcessed() {
    messages_.MarkProcessed(id_);
    done_ = true;
  }
  void Fail(bool retry) {
    messages_.Release(id_, retry);
    done_ = true;
  }

 private:
  ProcessedMessages& messages_;
  std::string id_;
  bool done_ = false;
};

}  // namespace korvane::telia
