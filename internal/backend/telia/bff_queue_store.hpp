#pragma once
// The lookup queue's store over the process's connection pool. This side fills
// the queue (the server's availability engine and admin endpoint) and counts it;
// the queue worker of another program claims and finishes the items.
//
// The store holds nothing but the borrowed pool, takes no locks and may be shared
// by every request thread.

#include <chrono>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/pool/pool.hpp"
#include "internal/backend/telia/bff_queue.hpp"

namespace korvane::telia {

class BFFQueueStore {
 public:
  // Borrows `db`, which must outlive the store.
  explicit BFFQueueStore(pool::Pool& db) : db_(db) {}

  // Queues the items in one transaction: all of them or, on any failure, none.
  // Each item's six texts are trimmed of surrounding white space and its tier
  // outside 1 to 5 becomes 5. With `max_cache_age` above zero, an item whose
  // address has an AF34 cache row updated within that age counts as skipped_cached
  // and is not queued. Otherwise an address already in the queue, whatever its
  // status, or earlier in the batch counts as skipped_dup (street and city compared
  // without regard to case, number and entrance exactly); the first of its key is
  // queued. Errors: "begin tx: ...", "cache check: ...", "insert queue item: ...",
  // "commit: ..."; a text holding a NUL byte fails the batch before anything is
  // sent ("insert queue item: item <n> holds a NUL byte", identity pool::kNULByte).
  [[nodiscard]] core::Result<EnqueueResult> EnqueueBatch(const core::Context& ctx,
                                                         const std::vector<EnqueueItem>& items,
                                                         std::chrono::nanoseconds max_cache_age);

  // The counts of the whole table by status and by tier. A tier's entry exists
  // once it has any row; in-progress rows count in the in_progress total only.
  // Errors: "query status: ...", "scan status row: ...".
  [[nodiscard]] core::Result<BFFQueueStatus> GetStatus(const core::Context& ctx);

 private:
  pool::Pool& db_;
};

inline BFFQueueStore NewBFFQueueStore(pool::Pool& db) { return BFFQueueStore(db); }

}  // namespace korvane::telia
