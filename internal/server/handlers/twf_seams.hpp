#pragma once
// What the TWF part of the availability engine uses, as interfaces: the TWF zone
// and price lookups of the query layer, the AF34 cache store, the synchronous AF34
// search, the lookup queue and the AF34 cache waiter. The server leaves the search
// and the waiter out when they are not configured (the search needs the Telia
// client, the waiter its listener); a test fills every one of them with a fake.
//
// The adapters at the end borrow the concrete objects, which must outlive them.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/telia/af34_cache_row.hpp"
#include "internal/backend/telia/bff_queue.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/twf_rows.hpp"

namespace korvane::storage {
class Storage;
}  // namespace korvane::storage

namespace korvane::telia {
class AF34CacheStore;
class AF34CacheWaiter;
class AF34Searcher;
class BFFQueueStore;
}  // namespace korvane::telia

namespace korvane::handlers {

// The TWF zone and price lookups (see storage.hpp for each one's rules).
class TWFQueries {
 public:
  virtual ~TWFQueries() = default;
  [[nodiscard]] virtual core::Result<std::optional<storage::TWFZone>> LookupTWFZone(const core::Context& ctx,
                                                                                    double lat, double lon) = 0;
  [[nodiscard]] virtual core::Result<storage::TWFPriceByMonths> LookupTWFAccessMRCs(
      const core::Context& ctx, std::string_view price_category, std::string_view offering,
      std::string_view connection_type) = 0;
  [[nodiscard]] virtual core::Result<storage::TWFOTCFees> LookupTWFOTCFees(const core::Context& ctx,
                                                                           std::string_view engangsniva) = 0;
  [[nodiscard]] virtual core::Result<std::optional<storage::TWFAvailability>> LookupTWFAvailability(
      const core::Context& ctx, std::string_view street, std::string_view number, std::string_view city) = 0;
};

// The AF34 cache rows of addresses (see telia/af34_cache_store.hpp).
class AF34CacheStore {
 public:
  virtual ~AF34CacheStore() = default;
  // The row of the address, a positive row before a negative one; nullopt when none.
  [[nodiscard]] virtual core::Result<std::optional<telia::AF34CacheRow>> LookupByAddress(
      const core::Context& ctx, std::string_view city, std::string_view street, std::string_view number,
      std::string_view entrance) = 0;
  // The row with exactly this point id; nullopt when none.
  [[nodiscard]] virtual core::Result<std::optional<telia::AF34CacheRow>> LookupByPointID(
      const core::Context& ctx, std::string_view point_id) = 0;
  // The full upsert: the row replaces whatever is stored under its point id.
  [[nodiscard]] virtual core::Status Upsert(const core::Context& ctx, const telia::AF34CacheRow& row) = 0;
};

// The synchronous AF34 search: asks Telia about one address, merges the answer
// into the cache and gives the row as it then stands (nullopt when it could not
// be read back). telia::ErrAF34AddressNotFound when Telia does not know the
// address; nothing is stored then. Blocks until `ctx` ends at most.
class AF34SyncSearcher {
 public:
  virtual ~AF34SyncSearcher() = default;
  [[nodiscard]] virtual core::Result<std::optional<telia::AF34CacheRow>> SearchAndStore(
      core::Context& ctx, std::string_view city, std::string_view street, std::string_view number,
      std::string_view entrance) = 0;
};

// The lookup queue (see telia/bff_queue_store.hpp).
class BFFQueueStore {
 public:
  virtual ~BFFQueueStore() = default;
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
class AF34CacheWaiter {
 public:
  virtual ~AF34CacheWaiter() = default;
  // The wait ends its registration when destroyed; the waiter must outlive it.
  [[nodiscard]] virtual std::unique_ptr<AF34AddressWait> RegisterAddress(std::string_view street,
                                                                         std::string_view number,
                                                                         std::string_view entrance,
                                                                         std::string_view city) = 0;
};

std::unique_ptr<TWFQueries> BindTWFQueries(storage::Storage& store);
std::unique_ptr<AF34CacheStore> BindAF34CacheStore(telia::AF34CacheStore& store);
// The search through `searcher`, stored into `store` with the source "af34-sync".
std::unique_ptr<AF34SyncSearcher> BindAF34SyncSearcher(telia::AF34Searcher& searcher, telia::AF34CacheStore& store);
std::unique_ptr<BFFQueueStore> BindBFFQueueStore(telia::BFFQueueStore& store);
std::unique_ptr<AF34CacheWaiter> BindAF34CacheWaiter(telia::AF34CacheWaiter& waiter);

}  // namespace korvane::handlers
