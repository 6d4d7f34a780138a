/*
 * Connects the TWF row lookup's interfaces to the concrete Telia cache, queue and waiter objects.
 * Each Bind function hands back a heap-allocated adapter as its interface, so callers never see
 * the concrete type. Calls pass straight through on the caller's thread with the caller's context,
 * and results and errors come back unchanged. The adapters keep references and no state of their
 * own, except a registered wait, which is owned.
 */
#include "internal/server/handlers/availability/twf_seams.hpp"

#include <utility>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/backend/telia/state/af34_cache_waiter.hpp"
#include "internal/backend/telia/state/af34_refresh.hpp"
#include "internal/backend/telia/state/bff_queue_store.hpp"

namespace korvane::handlers {
namespace {

class BoundAF34SyncSearcher final : public AF34SyncSearcher {
 public:
  BoundAF34SyncSearcher(telia::AF34Searcher& searcher, telia::AF34CacheStore& store)
      : searcher_(searcher), store_(store) {}
  core::Result<std::optional<telia::AF34CacheRow>> SearchAndStore(core::Context& ctx, std::string_view city,
                                                                  std::string_view street, std::string_view number,
                                                                  std::string_view entrance) override {
    // The error must keep its identity: findAF34Row's search path tests it for
    // ErrAF34AddressNotFound to choose between a negative row and a retry. City comes first here,
    // but last in the queue and waiter calls; all are string views, so a swap would still compile.
    return telia::RefreshAF34ByAddress(ctx, searcher_, store_, city, street, number, entrance, telia::kSourceAF34Sync);
  }

 private:
  telia::AF34Searcher& searcher_;
  telia::AF34CacheStore& store_;
};

class BoundBFFQueueStore final : public LookupQueue {
 public:
  explicit BoundBFFQueueStore(telia::BFFQueueStore& s) : s_(s) {}
  core::Result<telia::EnqueueResult> EnqueueBatch(const core::Context& ctx,
                                                  const std::vector<telia::EnqueueItem>& items,
                                                  std::chrono::nanoseconds max_cache_age) override {
    return s_.EnqueueBatch(ctx, items, max_cache_age);
  }
  core::Result<std::optional<std::string>> ItemStatus(const core::Context& ctx, std::string_view street,
                                                      std::string_view number, std::string_view entrance,
                                                      std::string_view city) override {
    // Two levels stay distinct: a failed read is an error, an address without an item is an empty
    // optional. queueAndWait still waits after the first but not after the second.
    return s_.ItemStatus(ctx, street, number, entrance, city);
  }

 private:
  telia::BFFQueueStore& s_;
};

class BoundAddressWait final : public AF34AddressWait {
 public:
  // Takes over the registration by move, so it lasts as long as this object.
  explicit BoundAddressWait(telia::PendingWait wait) : wait_(std::move(wait)) {}
  std::optional<std::string> Wait(const core::Context& ctx) override { return wait_.Wait(ctx); }

 private:
  telia::PendingWait wait_;
};

class BoundAF34CacheWaiter final : public AddressRowWatch {
 public:
  explicit BoundAF34CacheWaiter(telia::AF34CacheWaiter& w) : w_(w) {}
  std::unique_ptr<AF34AddressWait> RegisterAddress(std::string_view street, std::string_view number,
                                                   std::string_view entrance, std::string_view city) override {
    // Registration happens in this call, not in Wait, which lets the caller reread the cache in
    // between. The result must be held until the wait is over.
    return std::make_unique<BoundAddressWait>(w_.RegisterAddress(street, number, entrance, city));
  }

 private:
  telia::AF34CacheWaiter& w_;
};

}  // namespace

std::unique_ptr<AF34SyncSearcher> BindAF34SyncSearcher(telia::AF34Searcher& searcher, telia::AF34CacheStore& store) {
  return std::make_unique<BoundAF34SyncSearcher>(searcher, store);
}
std::unique_ptr<LookupQueue> BindBFFQueueStore(telia::BFFQueueStore& store) {
  return std::make_unique<BoundBFFQueueStore>(store);
}
std::unique_ptr<AddressRowWatch> BindAF34CacheWaiter(telia::AF34CacheWaiter& waiter) {
  return std::make_unique<BoundAF34CacheWaiter>(waiter);
}

}  // namespace korvane::handlers
