#pragma once
// The lookup queue's store over the process's connection pool. One side fills
// the queue (the server's availability engine and admin endpoint) and counts it;
// the other (the queue worker of strandel) claims and finishes the items.
//
// The store holds nothing but the borrowed pool, takes no locks and may be shared
// by every request thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/telia/state/bff_queue.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/pool/pool.hpp"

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
  // queued. The items go into the table in the order of their address key, so
  // that concurrent batches sharing addresses wait for each other rather than
  // deadlock; a batch the server still ends as a deadlock victim is run once more
  // in a new transaction. Errors: "begin tx: ...", "cache check: ...", "insert queue item: ...",
  // "commit: ..."; a text holding a NUL byte fails the batch before anything is
  // sent ("insert queue item: item <n> holds a NUL byte", identity pool::kNULByte).
  [[nodiscard]] core::Result<EnqueueResult> EnqueueBatch(const core::Context& ctx,
                                                         const std::vector<EnqueueItem>& items,
                                                         std::chrono::nanoseconds max_cache_age);

  // The counts of the whole table by status and by tier. A tier's entry exists
  // once it has any row; in-progress rows count in the in_progress total only.
  // Errors: "query status: ...", "scan status row: ...".
  [[nodiscard]] core::Result<BFFQueueStatus> GetStatus(const core::Context& ctx);

  // The status of the address's item ("pending", "in_progress", "completed",
  // "failed"), matched as the enqueue matches it (the four texts trimmed, street
  // and city without regard to case, number and entrance exactly); nullopt when
  // the address was never queued. Lets a caller tell an item a worker will still
  // answer from one that is finished. Error: "query item status: ...".
  [[nodiscard]] core::Result<std::optional<std::string>> ItemStatus(const core::Context& ctx, std::string_view street,
                                                                    std::string_view number, std::string_view entrance,
                                                                    std::string_view city);

  // Claim side (bff_queue_claim.cpp). Each call is one statement outside any
  // transaction, so a claim's row lock lasts only as long as the statement.

  // Claims the pending item of the lowest tier, oldest first: sets it in_progress
  // with started_at the database's time and returns it. Items locked by a
  // concurrent claim are skipped, never waited for, so two claims never return the
  // same item. nullopt when no unlocked item is pending. Database errors unchanged.
  [[nodiscard]] core::Result<std::optional<BFFQueueItem>> PickNext(const core::Context& ctx);

  // Puts in_progress items claimed more than `max_age` ago (by the database's
  // clock, which also set started_at) back to pending with started_at NULL. The
  // number of items reset.
  [[nodiscard]] core::Result<std::int64_t> ResetStale(const core::Context& ctx, std::chrono::nanoseconds max_age);

  // Finishes an item, whatever its status: completed with the cache row's id (0
  // when the row could not be read back), or failed with `message`; completed_at
  // is the database's time. An unknown id changes nothing and is no error. The
  // message is stored with invalid UTF-8 replaced and NUL bytes dropped.
  [[nodiscard]] core::Status MarkCompleted(const core::Context& ctx, std::int64_t id, std::int64_t af34_cache_id);
  [[nodiscard]] core::Status MarkFailed(const core::Context& ctx, std::int64_t id, std::string_view message);

  // Hands a claimed item back: an in_progress item becomes pending with started_at
  // NULL, to be claimed again in its turn. For a worker stopped while it worked on
  // the item, which must not lose the address for good. False when the item was
  // not in_progress (nothing changed).
  [[nodiscard]] core::Result<bool> ReleaseClaim(const core::Context& ctx, std::int64_t id);

 private:
  pool::Pool& db_;
};

inline BFFQueueStore NewBFFQueueStore(pool::Pool& db) { return BFFQueueStore(db); }

}  // namespace korvane::telia
