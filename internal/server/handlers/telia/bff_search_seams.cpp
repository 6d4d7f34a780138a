/*
 * Adapts the concrete portal session and AF34 cache store to the interfaces the handlers use, by
 * forwarding each call unchanged. The Bind functions are the way to get an adapter, since the
 * classes are local to this code.
 */
#include "internal/server/handlers/telia/bff_search_seams.hpp"

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/portal/bff_session.hpp"

namespace korvane::handlers {
namespace {

class BoundBFFSearcher final : public BFFSearcher {
 public:
  explicit BoundBFFSearcher(telia::BFFSession& s) : s_(s) {}
  telia::BFFSearchOutcome SearchAndFetch(core::Context& ctx, const telia::BFFSearchInput& in) override {
    return s_.SearchAndFetch(ctx, in);
  }

 private:
  // Not owned: the session must outlive the adapter.
  telia::BFFSession& s_;
};

class BoundAF34CacheUpserter final : public AF34CacheUpserter {
 public:
  explicit BoundAF34CacheUpserter(telia::AF34CacheStore& s) : s_(s) {}
  core::Status Upsert(const core::Context& ctx, const telia::AF34CacheRow& row) override { return s_.Upsert(ctx, row); }
  core::Result<bool> InsertIdentityIfAbsent(const core::Context& ctx, const telia::AF34CacheRow& row) override {
    return s_.InsertIdentityIfAbsent(ctx, row);
  }

 private:
  // Not owned either, so the store must live longer than the upserter returned to the caller.
  telia::AF34CacheStore& s_;
};

}  // namespace

// The caller owns the returned adapter, but destroying it leaves the session untouched.
std::unique_ptr<BFFSearcher> BindBFFSearcher(telia::BFFSession& session) {
  return std::make_unique<BoundBFFSearcher>(session);
}
std::unique_ptr<AF34CacheUpserter> BindAF34CacheUpserter(telia::AF34CacheStore& store) {
  return std::make_unique<BoundAF34CacheUpserter>(store);
}

}  // namespace korvane::handlers
