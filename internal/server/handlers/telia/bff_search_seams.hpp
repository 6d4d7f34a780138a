#pragma once
// What the portal-search endpoint uses of the portal session and of the AF34 cache
// store, as interfaces: the server leaves both out when no portal user and
// password are configured, and a handler test fills them with fakes.
//
// The adapters at the end borrow the concrete object, which must outlive them.

#include <memory>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/portal/bff_search.hpp"

namespace korvane::telia {
class AF34CacheStore;
class BFFSession;
}  // namespace korvane::telia

namespace korvane::handlers {

class BFFSearcher {
 public:
  virtual ~BFFSearcher() = default;
  // Search, best hit and product accesses of one address; see bff_search.hpp for
  // what a result, an error, or both together mean. Blocks until `ctx` ends at most.
  [[nodiscard]] virtual telia::BFFSearchOutcome SearchAndFetch(core::Context& ctx, const telia::BFFSearchInput& in) = 0;
};

// Where portal results are stored.
class AF34CacheUpserter {
 public:
  virtual ~AF34CacheUpserter() = default;
  // The full upsert: the row replaces whatever is stored under its point id.
  [[nodiscard]] virtual core::Status Upsert(const core::Context& ctx, const telia::AF34CacheRow& row) = 0;
  // Stores an identity-only row only when its point id is not stored yet; true when
  // it was inserted.
  [[nodiscard]] virtual core::Result<bool> InsertIdentityIfAbsent(const core::Context& ctx,
                                                                  const telia::AF34CacheRow& row) = 0;
};

std::unique_ptr<BFFSearcher> BindBFFSearcher(telia::BFFSession& session);
std::unique_ptr<AF34CacheUpserter> BindAF34CacheUpserter(telia::AF34CacheStore& store);

}  // namespace korvane::handlers
