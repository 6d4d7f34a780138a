/*
 * Connects the TWF interfaces of the handlers to the concrete storage and Telia objects. Each Bind
 * function at the end allocates an adapter that borrows its object and returns it as an owned
 * interface pointer, so destroying the adapter leaves the object alone. Most calls are forwarded
 * with arguments, results and errors unchanged. Two adapters do more: the synchronous search joins
 * a searcher with a store, and the waiter wraps each registration in an object of its own. Several
 * names exist in both namespaces; inside this one, the unqualified name is the interface and the
 * telia:: name the concrete class.
 */
#include "internal/server/handlers/twf_seams.hpp"

#include <utility>

#include "internal/backend/telia/af34_cache_store.hpp"
#include "internal/backend/telia/af34_cache_waiter.hpp"
#include "internal/backend/telia/af34_refresh.hpp"
#include "internal/backend/telia/bff_queue_store.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::handlers {
namespace {

// Holds no cache, lock or retry of its own: each call goes straight to Storage, whose rules for
// errors and concurrent use apply unchanged.
class BoundTWFQueries final : public TWFQueries {
 public:
  explicit BoundTWFQueries(storage::Storage& s) : s_(s) {}
  core::Result<std::optional<storage::TWFZone>> LookupTWFZone(const core::Context& ctx, double lat,
                                                              double lon) override {
    return s_.LookupTWFZone(ctx, lat, lon);
  }
  // All three keys are string views, so the compiler would not notice two of them swapped; keep
  // the order when changing either side.
  core::Result<storage::TWFPriceByMonths> LookupTWFAccessMRCs(const core::Context& ctx,
                                                              std::string_view price_category,
                                                              std::string_view offering,
                                                              std::string_view connection_type) override {
    return s_.LookupTWFAccessMRCs(ctx, price_category, offering, connection_type);
  }
  core::Result<storage::TWFOTCFees> LookupTWFOTCFees(const core::Context& ctx,
                                                     std::string_view engangsniva) override {
    return s_.LookupTWFOTCFees(ctx, engangsniva);
  }
  core::Result<std::optional<storage::TWFAvailability>> LookupTWFAvailability(const core::Context& ctx,
                                                                              std::string_view street,
                                                                              std::string_view number,
                                                                              std::string_view city) override {
    return s_.LookupTWFAvailability(ctx, street, number, city);
  }

 private:
  storage::Storage& s_;
};

// The telia:: on the member and constructor matters: without it they would name the interface this
// class implements.
class BoundAF34CacheStore final : public AF34CacheStore {
 public:
  explicit BoundAF34CacheStore(telia::AF34CacheStore& s) : s_(s) {}
  // City comes first here and in SearchAndStore, but last in the queue and waiter calls. As the
  // parts share one type, a call copied between them compiles with the address scrambled.
  core::Result<std::optional<telia::AF34CacheRow>> LookupByAddress(const core::Context& ctx, std::string_view city,
                                                                   std::string_view street, std::string_view number,
                                                                   std::string_view entrance) override {
    return s_.LookupByAddress(ctx, city, street, number, entrance);
  }
  core::Result<std::optional<telia::AF34CacheRow>> LookupByPointID(const core::Context& ctx,
                                                                   std::string_view point_id) override {
    return s_.LookupByPointID(ctx, point_id);
  }
  core::Status Upsert(const core::Context& ctx, const telia::AF34CacheRow& row) override {
    return s_.Upsert(ctx, row);
  }

 private:
  telia::AF34CacheStore& s_;
};

// Needs the concrete store, not the AF34CacheStore interface, because it hands it on to
// RefreshAF34ByAddress. Bind it to the store the cache adapter uses, so that later lookups can
// find what a search stored.
class BoundAF34SyncSearcher final : public AF34SyncSearcher {
 public:
  BoundAF34SyncSearcher(telia::AF34Searcher& searcher, telia::AF34CacheStore& store)
      : searcher_(searcher), store_(store) {}
  core::Result<std::optional<telia::AF34CacheRow>> SearchAndStore(core::Context& ctx, std::string_view city,
                                                                  std::string_view street, std::string_view number,
                                                                  std::string_view entrance) override {
    // The source label is fixed here rather than passed in, so rows stored through this adapter
    // cannot carry another caller's label.
    return telia::RefreshAF34ByAddress(ctx, searcher_, store_, city, street, number, entrance,
                                       telia::kSourceAF34Sync);
  }

 private:
  telia::AF34Searcher& searcher_;
  telia::AF34CacheStore& store_;
};

class BoundBFFQueueStore final : public BFFQueueStore {
 public:
  explicit BoundBFFQueueStore(telia::BFFQueueStore& s) : s_(s) {}
  // The age is in nanoseconds, but a caller may pass hours or minutes, which std::chrono converts
  // implicitly without loss.
  core::Result<telia::EnqueueResult> EnqueueBatch(const core::Context& ctx,
                                                  const std::vector<telia::EnqueueItem>& items,
                                                  std::chrono::nanoseconds max_cache_age) override {
    return s_.EnqueueBatch(ctx, items, max_cache_age);
  }
  core::Result<std::optional<std::string>> ItemStatus(const core::Context& ctx, std::string_view street,
                                                      std::string_view number, std::string_view entrance,
                                                      std::string_view city) override {
    return s_.ItemStatus(ctx, street, number, entrance, city);
  }

 private:
  telia::BFFQueueStore& s_;
};

// Unlike the other adapters this one owns what it wraps: the PendingWait is moved in, and its
// registration lasts as long as this object.
class BoundAddressWait final : public AF34AddressWait {
 public:
  explicit BoundAddressWait(telia::PendingWait wait) : wait_(std::move(wait)) {}
  std::optional<std::string> Wait(const core::Context& ctx) override { return wait_.Wait(ctx); }

 private:
  telia::PendingWait wait_;
};

class BoundAF34CacheWaiter final : public AF34CacheWaiter {
 public:
  explicit BoundAF34CacheWaiter(telia::AF34CacheWaiter& w) : w_(w) {}
  // Registration happens during this call, not in Wait. The caller should register, look at the
  // cache again, and only then block; dropping the returned pointer early gives up the
  // registration.
  std::unique_ptr<AF34AddressWait> RegisterAddress(std::string_view street, std::string_view number,
                                                   std::string_view entrance, std::string_view city) override {
    return std::make_unique<BoundAddressWait>(w_.RegisterAddress(street, number, entrance, city));
  }

 private:
  telia::AF34CacheWaiter& w_;
};

}  // namespace

// The reference is stored, not copied, so the result must not be used once `store` is gone.
std::unique_ptr<TWFQueries> BindTWFQueries(storage::Storage& store) {
  return std::make_unique<BoundTWFQueries>(store);
}
std::unique_ptr<AF34CacheStore> BindAF34CacheStore(telia::AF34CacheStore& store) {
  return std::make_unique<BoundAF34CacheStore>(store);
}
// Borrows two objects, and both must outlive the result.
std::unique_ptr<AF34SyncSearcher> BindAF34SyncSearcher(telia::AF34Searcher& searcher, telia::AF34CacheStore& store) {
  return std::make_unique<BoundAF34SyncSearcher>(searcher, store);
}
std::unique_ptr<BFFQueueStore> BindBFFQueueStore(telia::BFFQueueStore& store) {
  return std::make_unique<BoundBFFQueueStore>(store);
}
// Waits handed out hold their own PendingWait and no reference to this adapter, so they may
// outlive the adapter, though not `waiter` itself.
std::unique_ptr<AF34CacheWaiter> BindAF34CacheWaiter(telia::AF34CacheWaiter& waiter) {
  return std::make_unique<BoundAF34CacheWaiter>(waiter);
}

}  // namespace korvane::handlers
