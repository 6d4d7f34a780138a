#pragma once
// Records of the lookup queue (table bff_lookup_queue): what is enqueued, what an
// enqueue did, and the queue's counts. Their JSON forms are the bodies of the queue
// admin endpoint.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "internal/core/json_writer.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::telia {

// One address to look up. Tiers 1 to 5, 1 served first; anything else is stored
// as 5. JSON: street, street_number, entrance, city, kommun, fastighet_ref,
// priority_tier.
struct EnqueueItem {
  std::string Street;
  std::string StreetNumber;
  std::string Entrance;
  std::string City;
  std::string Kommun;
  std::string FastighetRef;
  int PriorityTier = 0;
};

// Each item of a batch counts in exactly one of these.
struct EnqueueResult {
  std::int64_t Enqueued = 0;
  std::int64_t SkippedCached = 0;
  std::int64_t SkippedDup = 0;
};

struct TierStatus {
  std::int64_t Pending = 0;
  std::int64_t Completed = 0;
  std::int64_t Failed = 0;
};

// Rows of the whole table by status, and by tier.
struct BFFQueueStatus {
  std::int64_t Pending = 0;
  std::int64_t InProgress = 0;
  std::int64_t Completed = 0;
  std::int64_t Failed = 0;
  std::map<int, TierStatus> ByTier;
};

// One claimed row, as the claim returns it. The worker reads the address and the
// tier; the rest is there for completeness of the row.
struct BFFQueueItem {
  std::int64_t ID = 0;
  std::string Street;
  std::string StreetNumber;
  std::string Entrance;
  std::string City;
  std::string Kommun;
  std::string FastighetRef;
  int PriorityTier = 0;
  std::string Status;  // "in_progress" after a claim
  core::TimePoint QueuedAt = core::kZeroTime;
  std::optional<core::TimePoint> StartedAt;    // absent when NULL
  std::optional<core::TimePoint> CompletedAt;  // absent when NULL
  std::string ErrorMessage;                    // "" when NULL
  std::optional<std::int64_t> AF34CacheID;     // absent when NULL
};

// {"enqueued":..,"skipped_cached":..,"skipped_dup":..}
void WriteJSON(core::JSONWriter& w, const EnqueueResult& v);
// {"pending":..,"completed":..,"failed":..}
void WriteJSON(core::JSONWriter& w, const TierStatus& v);
// {"pending":..,"in_progress":..,"completed":..,"failed":..,"by_tier":{"1":{..},..}}:
// by_tier's keys are the tier numbers in decimal, in ascending order.
void WriteJSON(core::JSONWriter& w, const BFFQueueStatus& v);

}  // namespace korvane::telia
