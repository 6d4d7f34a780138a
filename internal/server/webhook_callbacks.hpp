#pragma once
// What the server does with the documents the Telia webhook hands it: order
// documents become an order event and the order's new status in the order store;
// a priced Ability answer completes its stored quote and is then written back into
// the AF34 address cache.
//
// Only a failing store update is returned (the webhook then answers 503 so that
// the forwarder delivers again); a failing read-back or write-back after the quote
// was stored is logged and the document is acknowledged. Store calls run on a
// fresh background context: no deadline, not ended by the forwarder's request.
// Safe for concurrent calls; borrows everything it is given.

#include <functional>
#include <string_view>

#include "internal/backend/telia/ability_records.hpp"
#include "internal/backend/telia/order_records.hpp"
#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/core/error.hpp"
#include "internal/core/time_format.hpp"
#include "internal/server/handlers/seams.hpp"

namespace korvane::server {

class WebhookCallbacks {
 public:
  using Clock = std::function<core::TimePoint()>;

  // `orders` may be null (documents are then only logged); `quotes` and `cache`
  // are needed by OnAbility only.
  WebhookCallbacks(handlers::OrderLedger* orders, handlers::QuoteLedger* quotes, telia::AF34CacheStore* cache,
                   Clock clock = {});

  // The order callback: logs "Telia webhook received" and records the document.
  [[nodiscard]] core::Status OnOrder(const telia::TWFOrderResponse& document, std::string_view message_type,
                                     std::string_view message_id) const;
  // The Ability callback: stores the answer under `reference`, then the write-back.
  [[nodiscard]] core::Status OnAbility(const telia::TWFAbilityResponse& answer, std::string_view reference) const;

 private:
  void writeBack(core::Context& ctx, const telia::TWFAbilityResponse& answer, std::string_view reference) const;
  core::TimePoint now() const;

  handlers::OrderLedger* const orders_;
  handlers::QuoteLedger* const quotes_;
  telia::AF34CacheStore* const cache_;
  const Clock clock_;
};

}  // namespace korvane::server
