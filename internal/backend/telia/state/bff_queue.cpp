// JSON forms of the lookup-queue records.

#include "internal/backend/telia/state/bff_queue.hpp"

#include <string>

namespace korvane::telia {

// A batch of 10 with 3 cached and 5 inserted gives 5, 3 and 2.
void WriteJSON(core::JSONWriter& w, const EnqueueResult& v) {
  w.BeginObject();
  w.Key("enqueued").Int(v.Enqueued);
  w.Key("skipped_cached").Int(v.SkippedCached);
  w.Key("skipped_dup").Int(v.SkippedDup);
  w.EndObject();
}

// Claimed rows have no count here, so a tier with all its rows in progress shows three zeros.
void WriteJSON(core::JSONWriter& w, const TierStatus& v) {
  w.BeginObject();
  w.Key("pending").Int(v.Pending);
  w.Key("completed").Int(v.Completed);
  w.Key("failed").Int(v.Failed);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const BFFQueueStatus& v) {
  w.BeginObject();
  w.Key("pending").Int(v.Pending);
  w.Key("in_progress").Int(v.InProgress);
  w.Key("completed").Int(v.Completed);
  w.Key("failed").Int(v.Failed);
  w.Key("by_tier").BeginObject();
  for (const auto& [tier, counts] : v.ByTier) {
    w.Key(std::to_string(tier));
    // Writes the object that is the value of the key just written, so it must directly follow it.
    WriteJSON(w, counts);
  }
  // Closes by_tier; the next call closes the outer object.
  w.EndObject();
  w.EndObject();
}

}  // namespace korvane::telia
