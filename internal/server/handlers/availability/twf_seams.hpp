#pragma once
// What the TWF result uses besides the engine's queries and AF34 cache
// (availability_seams.hpp), as interfaces: the synchronous AF34 search, the lookup
// queue and the AF34 cache waiter. The server leaves the search and the waiter out
// when they are not configured (the search needs the Telia client and the setting,
// the waiter its listener); a test fills each of them with a fake.
//
// The adapters at the end borrow the concrete objects, which must outlive them.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/backend/telia/state/bff_queue.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {
class AF34CacheStore;
class AF34CacheWaiter;
class AF34Searcher;
class BFFQueueStore;
}  // namespace korvane::telia

namespace korvane::handlers {

// The synchronous AF34 search: asks Telia about one address, merges the answer
// into the cache and gives the row as it then stands (nullopt when it could not
// be read back). telia::ErrAF34AddressNotFound when Telia does not know the
// address; nothing is stored then. Blocks until `ctx` ends at most.
class AF34SyncSearcher {
 public:
  virtual ~AF34SyncSearcher() = default;
  [[nodiscard]] virtual core::Result<std::optional<telia::AF34CacheRow>> SearchAndStore(core::Context& ctx,
                                                                                        std::string_view city,
                                                                                        std::string_view street,
                                                                                        std::string_view number,
                                                                                        std::string_view entrance) = 0;
};

// The lookup queue (see telia/state/bff_queue_store.hpp).
class LookupQueue {
 public:
  virtual ~LookupQueue() = default;
  [[nodiscard]] virtual core::Result<telia::EnqueueResult> EnqueueBatch(const core::Context& ctx,
                                                                        const std::vector<telia::EnqueueItem>& items,
                                                                        std::chrono::nanoseconds max_cache_age) = 0;
  // The status of the address's queue item; nullopt when it was never queued.
  [[nodiscard]] virtual core::Result<std::optional<std::string>> ItemStatus(const core::Context& ctx,
                                                                            std::string_view street,
                                                                            std::string_view number,
                                                                            std::string_view entrance,
                                                                            std::string_view city) = 0;
};

// One registered wait for an address's cache row. A value announced after the
// registration is kept for Wait, so a caller can look at the cache once more
// between registering and blocking without missing the row.
class AF34AddressWait {
 public:
  virtual ~AF34AddressWait() = default;
  // The announced point id (it may be empty), at once when it came already;
  // nullopt when `ctx` ends first.
  virtual std::optional<std::string> Wait(const core::Context& ctx) = 0;
};

// Waits for the announcement of an address's new cache row.
class AddressRowWatch {
 public:
  virtual ~AddressRowWatch() = default;
  // The wait ends its registration when destroyed; the waiter must outlive it.
  [[nodiscard]] virtual std::unique_ptr<AF34AddressWait> RegisterAddress(std::string_view street,
                                                                         std::string_view number,
                                                                         std::string_view entrance,
                                                                         std::string_view city) = 0;
};

// The search through `searcher`, stored into `store` with the source "af34-sync".
std::unique_ptr<AF34SyncSearcher> BindAF34SyncSearcher(telia::AF34Searcher& searcher, telia::AF34CacheStore& store);
std::unique_ptr<LookupQueue> BindBFFQueueStore(telia::BFFQueueStore& store);
std::unique_ptr<AddressRowWatch> BindAF34CacheWaiter(telia::AF34CacheWaiter& waiter);

}  // namespace korvane::handlers
