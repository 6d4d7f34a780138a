#pragma once
// Finding the AF34 cache row of an address for TWF pricing, and filling the cache
// when it has none: either a short synchronous AF34 search against Telia, or the
// lookup queue (served by the queue worker of another program) and a short wait
// for the worker to announce the new row.
//
// Nothing here fails the request: every failure is logged and counts as "no row",
// and the caller then estimates from the price zone.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/core/context.hpp"

namespace korvane::handlers {

class AvailabilityAF34Store;
class AddressRowWatch;
class AF34SyncSearcher;
class LookupQueue;

// The longest synchronous AF34 search, and the longest wait for a queued lookup.
inline constexpr std::chrono::seconds kAF34SyncSearchTimeout{4};
inline constexpr std::chrono::seconds kAF34QueueWait{6};
// The queue tier of an address the availability engine could not look up itself.
inline constexpr int kAvailabilityQueueTier = 1;

// What the row lookup may use; a null member is a feature left out. The store is
// required.
struct AF34RowSources {
  AvailabilityAF34Store& store;
  AF34SyncSearcher* searcher = nullptr;
  LookupQueue* queue = nullptr;
  AddressRowWatch* waiter = nullptr;
  // The request's id, kept on the log lines of a retry queued after the request
  // may have ended; empty when unknown.
  std::string_view request_id;
  // When the request's time for waiting on Telia and the worker runs out (one
  // budget for all its queries); nullopt: no limit beyond the two below.
  std::optional<core::Context::TimePoint> wait_until;
};

struct AF34Address {
  std::string street;
  std::string number;
  std::string entrance;
  std::string city;
};

// The address's cache row (a negative row included), or nullopt when there is
// none to price from. When the cache has none:
// - with the searcher: searches for at most kAF34SyncSearchTimeout. Telia not
//   knowing the address writes a negative row ("NF-..."), so that later requests
//   do not search again; any other failure queues the address on a context that
//   outlives the request. When the request's budget (`wait_until`) has less than a
//   whole search left, the address is queued the same way without a search.
// - without it: queues the address and, with the waiter, waits at most
//   kAF34QueueWait for the worker's row, and never past `wait_until`. The wait is
//   registered before the cache is read once more, so a row written meanwhile is
//   used at once; and it blocks only while a worker may still answer (the item was
//   just queued, or is pending or in progress), never for an item that finished
//   without a row.
// Blocks for at most the longer of the two limits.
std::optional<telia::AF34CacheRow> findAF34Row(core::Context& ctx, const AF34Address& address,
                                               const AF34RowSources& sources);

}  // namespace korvane::handlers
