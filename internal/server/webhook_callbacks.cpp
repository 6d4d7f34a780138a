/*
 * Logs each incoming document, then passes it to the ledger it belongs to. An order document ends
 * there, and the ledger's status is the result. An Ability answer goes further: once the quote
 * update succeeds, writeBack reads the quote again by the same reference, combines it with the
 * answer and upserts the outcome into the cache. That order matters, because the write-back works
 * from the quote as the ledger returns it.
 */
#include "internal/server/webhook_callbacks.hpp"

#include <chrono>

#include "internal/backend/telia/state/twf_writeback.hpp"
#include "internal/ent/errors.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::server {

WebhookCallbacks::WebhookCallbacks(handlers::OrderLedger* orders, handlers::QuoteLedger* quotes,
                                   telia::AF34CacheStore* cache, Clock clock)
    : orders_(orders), quotes_(quotes), cache_(cache), clock_(std::move(clock)) {}

core::TimePoint WebhookCallbacks::now() const {
  // Calling an empty std::function throws, so a missing clock falls through to system time.
  if (clock_) {
    return clock_();
  }
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

core::Status WebhookCallbacks::OnOrder(const telia::TWFOrderResponse& document, std::string_view message_type,
                                       std::string_view message_id) const {
  logging::WithField("supplier_order_id", document.SupplierOrderID)
      .WithField("buyer_order_id", document.BuyerOrderID)
      .WithField("status", document.Status)
      .WithField("status_reason", document.StatusReason)
      .WithField("event_type", std::string(message_type))
      .WithField("message_id", std::string(message_id))
      .Info("Telia webhook received");
  if (orders_ == nullptr) {
    return {};
  }
  core::Context ctx = core::Context::Background();
  return orders_->UpdateFromWebhook(ctx, document, message_type, message_id);
}

core::Status WebhookCallbacks::OnAbility(const telia::TWFAbilityResponse& answer, std::string_view reference) const {
  logging::WithField("reference", std::string(reference))
      .WithField("supplier_quote_id", answer.SupplierQuoteID)
      .WithField("is_available", answer.IsAvailable)
      .Info("Telia Ability webhook updating quote");
  // Without a quote ledger there is nothing to read back either; returning here also keeps
  // writeBack from dereferencing a null quotes_.
  if (quotes_ == nullptr) {
    return {};
  }
  core::Context ctx = core::Context::Background();
  // A failed update returns before writeBack, so the cache never takes an answer whose quote
  // update failed.
  if (auto st = quotes_->UpdateFromWebhook(ctx, reference, answer); !st) {
    return st;
  }
  // The quote is stored: nothing below asks for another delivery.
  writeBack(ctx, answer, reference);
  return {};
}

void WebhookCallbacks::writeBack(core::Context& ctx, const telia::TWFAbilityResponse& answer,
                                 std::string_view reference) const {
  auto quote = quotes_->GetByReference(ctx, reference);
  if (!quote) {
    auto entry = logging::WithField("reference", std::string(reference)).WithField("error", quote.error());
    // An unknown reference is only a warning; any other lookup failure is logged as an error. Both
    // end the write-back without changing the cache.
    if (ent::IsNotFound(quote.error())) {
      entry.Warn("Ability write-back: quote not found (webhook for unknown reference?)");
    } else {
      entry.Error("Ability write-back: quote lookup failed");
    }
    return;
  }
  // The result may be empty. That case, like a missing cache, ends quietly with no log entry.
  const auto wb = telia::BuildTWFWriteback(&*quote, &answer, now());
  if (!wb || cache_ == nullptr) {
    return;
  }
  auto applied = cache_->UpsertTWFFromAbility(ctx, *wb);
  if (!applied) {
    logging::WithField("reference", std::string(reference))
        .WithField("point_id", wb->PointID)
        .WithField("error", applied.error())
        .Error("Ability write-back: AF34 cache upsert failed");
    return;
  }
  logging::WithField("reference", std::string(reference))
      .WithField("point_id", wb->PointID)
      .WithField("applied", *applied)
      .WithField("capacity_color", wb->CapacityColor)
      .WithField("delivery_days", wb->DeliveryDays)
      .Info("Ability write-back applied to AF34 cache");
}

}  // namespace korvane::server
