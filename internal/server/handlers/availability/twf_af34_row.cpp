#include "internal/server/handlers/availability/twf_af34_row.hpp"

#include <memory>
#include <string_view>
#include <vector>

#include "internal/backend/telia/state/af34_refresh.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/handlers/availability/availability_seams.hpp"
#include "internal/server/handlers/availability/twf_seams.hpp"

namespace korvane::handlers {
namespace {

// Queue items the worker has not finished yet; the worker announces the row of
// such an item when it is done.
bool workerMayAnswer(std::string_view status) { return status == "pending" || status == "in_progress"; }

// Queues the address with tier 1 and no cache-age check.
core::Result<telia::EnqueueResult> enqueue(const core::Context& ctx, LookupQueue& queue, const AF34Address& address) {
  const std::vector<telia::EnqueueItem> items = {telia::EnqueueItem{
      .Street = address.street,
      .StreetNumber = address.number,
      .Entrance = address.entrance,
      .City = address.city,
      .PriorityTier = kAvailabilityQueueTier,
  }};
  return queue.EnqueueBatch(ctx, items, std::chrono::nanoseconds::zero());
}

void writeNegativeRow(core::Context& ctx, AvailabilityAF34Store& store, const AF34Address& address) {
  telia::AF34CacheRow row;
  row.Street = address.street;
  row.StreetNumber = address.number;
  row.Entrance = address.entrance;
  row.City = address.city;
  row.PointID = telia::NegativeCachePointID(address.street, address.number, address.entrance, address.city);
  row.Source = std::string(telia::kSourceAF34NotFound);
  if (auto st = store.Upsert(ctx, row); !st) {
    logging::WithField("error", st.error()).Warn("AF34 sync refresh: negative-cache write failed");
  }
}

// Queues a lookup the request could not finish itself, for the worker to retry.
void queueForRetry(const AF34Address& address, const AF34RowSources& sources, const logging::Fields& request) {
  if (sources.queue == nullptr) {
    return;
  }
  // The request may be gone by now (its client left, or the search used up its
  // time); the retry must be queued all the same, so only the request's
  // cancellation and deadline are left behind, not what names the request.
  const core::Context detached = core::Context::Background();
  if (auto queued = enqueue(detached, *sources.queue, address); !queued) {
    logging::WithFields(request).WithField("error", queued.error()).Warn("refresh queue enqueue failed");
  }
}

std::optional<telia::AF34CacheRow> searchNow(core::Context& ctx, const AF34Address& address,
                                             const AF34RowSources& sources) {
  logging::Fields request;
  if (!sources.request_id.empty()) {
    request.emplace("request_id", std::string(sources.request_id));
  }
  // Searches of earlier queries used up the request's time: a search now could
  // only be cut short, and the whole answer would come too late.
  if (sources.wait_until && core::Context::Clock::now() + kAF34SyncSearchTimeout > *sources.wait_until) {
    logging::WithFields(request)
        .WithField("street", address.street)
        .WithField("number", address.number)
        .WithField("city", address.city)
        .Warn("AF34 sync refresh skipped: request time spent — enqueueing for worker retry");
    queueForRetry(address, sources, request);
    return std::nullopt;
  }
  core::Context search_ctx = ctx.WithTimeout(kAF34SyncSearchTimeout);
  auto row =
      sources.searcher->SearchAndStore(search_ctx, address.city, address.street, address.number, address.entrance);
  if (row) {
    return std::move(*row);
  }
  if (row.error().Is(telia::ErrAF34AddressNotFound)) {
    writeNegativeRow(ctx, sources.store, address);
    logging::WithField("street", address.street)
        .WithField("number", address.number)
        .WithField("city", address.city)
        .Info("AF34 sync refresh: address not found — wrote negative-cache row, falling through to zone_estimate");
    return std::nullopt;
  }
  // A search that ran into its deadline lands here too.
  logging::WithFields(request)
      .WithField("street", address.street)
      .WithField("number", address.number)
      .WithField("city", address.city)
      .WithField("error", row.error())
      .Error("AF34 sync refresh failed — enqueueing for worker retry");
  queueForRetry(address, sources, request);
  return std::nullopt;
}

std::optional<telia::AF34CacheRow> rowByPointID(core::Context& ctx, AvailabilityAF34Store& store,
                                                const std::string& point_id) {
  if (point_id.empty()) {
    return std::nullopt;
  }
  auto row = store.LookupByPointID(ctx, point_id);
  return row ? std::move(*row) : std::nullopt;
}

std::optional<telia::AF34CacheRow> queueAndWait(core::Context& ctx, const AF34Address& address,
                                                const AF34RowSources& sources) {
  bool worker_may_answer = true;  // without the queue there is nothing to ask
  bool inserted = false;
  if (sources.queue != nullptr) {
    auto queued = enqueue(ctx, *sources.queue, address);
    if (!queued) {
      logging::WithField("error", queued.error()).Warn("BFF queue enqueue failed");
    }
    inserted = queued && queued->Enqueued > 0;
  }
  if (sources.waiter == nullptr) {
    return std::nullopt;
  }

  // Register before looking again: the waiter keeps no history, and a row
  // announced between the first read and the registration would be missed.
  auto wait = sources.waiter->RegisterAddress(address.street, address.number, address.entrance, address.city);
  if (sources.queue != nullptr && !inserted) {
    // An item queued before may be finished. Read its status before the cache, so
    // that a row it left is seen by the read below. A status that cannot be read
    // counts as "may answer", which costs at most the wait.
    auto status = sources.queue->ItemStatus(ctx, address.street, address.number, address.entrance, address.city);
    worker_may_answer = !status || (*status && workerMayAnswer(**status));
  }
  auto again = sources.store.LookupByAddress(ctx, address.city, address.street, address.number, address.entrance);
  if (again && *again) {
    return std::move(*again);
  }
  if (!worker_may_answer) {
    return std::nullopt;
  }
  auto wait_end = core::Context::Clock::now() + kAF34QueueWait;
  if (sources.wait_until && *sources.wait_until < wait_end) {
    wait_end = *sources.wait_until;
  }
  core::Context wait_ctx = ctx.WithDeadline(wait_end);
  const auto point_id = wait->Wait(wait_ctx);
  if (!point_id) {
    return std::nullopt;
  }
  return rowByPointID(ctx, sources.store, *point_id);
}

}  // namespace

std::optional<telia::AF34CacheRow> findAF34Row(core::Context& ctx, const AF34Address& address,
                                               const AF34RowSources& sources) {
  auto cached = sources.store.LookupByAddress(ctx, address.city, address.street, address.number, address.entrance);
  if (!cached) {
    logging::WithField("error", cached.error()).Warn("AF34 cache lookup failed");
    return std::nullopt;
  }
  if (*cached) {
    return std::move(*cached);
  }
  if (sources.searcher != nullptr) {
    return searchNow(ctx, address, sources);
  }
  return queueAndWait(ctx, address, sources);
}

}  // namespace korvane::handlers
