#pragma once
// The message ids the webhook has taken, so that a document the forwarder delivers
// again is acknowledged without being processed twice.
//
// An id is claimed atomically before its document is processed: a second delivery
// that arrives while the first is still in flight finds the claim and is treated
// as a duplicate. Processing ends either in MarkProcessed (the id is then refused
// until the sweep drops it, at least the retention and at most the retention plus
// one sweep interval later) or in Release (a failure: the next delivery is
// processed again). The empty id is never recorded: such documents are processed
// on every delivery.
//
// Lives in memory only; a restart forgets every id. Safe for concurrent use.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/core/time_format.hpp"

namespace korvane::telia {

class ProcessedMessages {
 public:
  using Clock = std::function<core::TimePoint()>;

  explicit ProcessedMessages(std::chrono::nanoseconds retention = std::chrono::hours(24), Clock clock = {});

  // True when the id was free and is now claimed by the caller (always true for
  // the empty id); false when it is processed already or claimed by another.
  bool TryClaim(std::string_view id);
  // Frees a claim that did not end in processing.
  void Release(std::string_view id);
  // Records the id as processed now, replacing its claim.
  void MarkProcessed(std::string_view id);
  // Claimed or processed.
  bool IsDuplicate(std::string_view id) const;
  // Drops processed ids older than the retention; the number dropped. Claims in
  // flight stay.
  std::size_t Sweep();
  std::size_t Size() const;

 private:
  struct Entry {
    bool in_flight = true;
    core::TimePoint at;
  };
  core::TimePoint now() const;

  const std::chrono::nanoseconds retention_;
  const Clock clock_;
  // mu_ guards entries_.
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// A claim that is released when it goes out of scope unless it was marked
// processed first.
class MessageClaim {
 public:
  MessageClaim(ProcessedMessages& messages, std::string id) : messages_(messages), id_(std::move(id)) {}
  ~MessageClaim() {
    if (!done_) messages_.Release(id_);
  }
  MessageClaim(const MessageClaim&) = delete;
  MessageClaim& operator=(const MessageClaim&) = delete;

  void MarkProcessed() {
    messages_.MarkProcessed(id_);
    done_ = true;
  }

 private:
  ProcessedMessages& messages_;
  std::string id_;
  bool done_ = false;
};

}  // namespace korvane::telia
