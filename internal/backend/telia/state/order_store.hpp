#pragma once
// The Telia orders the system knows of and every order document Telia sent back,
// kept in telia_orders and telia_order_events. An order placed through the API is
// stored from Telia's order reply; each later webhook message becomes an event and
// brings the order up to date, creating it when the order was placed elsewhere.
//
// The store holds nothing but the borrowed entity client and a clock, takes no
// locks and may be used by request and webhook tasks at once. Errors of the entity
// layer are returned unchanged.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/backend/telia/order_records.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/ent/client.hpp"
#include "internal/models/telia.hpp"

namespace korvane::telia {

class OrderStore {
 public:
  // Borrows `client`, which must outlive the store. `clock` gives the times the
  // store writes.
  explicit OrderStore(const ent::Client& client, ent::Clock clock = ent::SystemNow)
      : client_(client), clock_(std::move(clock)) {}

  // Stores an order from Telia's reply: its id and status as given, the buyer order
  // id, instance id, status reason, agreement and expected delivery date when not
  // empty, the charges when not zero, the reply itself, and the caller's quote id
  // and address summary when not empty. A duplicate or empty supplier order id
  // fails (ent::kConstraint, ent::kValidation).
  [[nodiscard]] core::Status CreateOrder(core::Context& ctx, const TWFOrderResponse& reply,
                                         std::string_view supplier_quote_id, std::string_view address_summary);

  // Records one webhook message: first an event row (a failure there, such as a
  // message id stored before, is logged as the warning "Failed to save webhook
  // event" and otherwise ignored), then an update of the order's status, status
  // time and last message, with status reason, instance id and delivery dates when
  // the message has them. When no order has the message's id, the order is created
  // from the message. Two first messages of one unknown order racing each other
  // both create; the later create fails on the unique order id and its error is
  // returned, so that the sender delivers again and then updates.
  [[nodiscard]] core::Status UpdateFromWebhook(core::Context& ctx, const TWFOrderResponse& message,
                                               std::string_view event_type, std::string_view message_id);

  // The order with this supplier order id; ent::kNotFound when there is none.
  [[nodiscard]] core::Result<models::TeliaOrderInfo> GetOrder(core::Context& ctx, std::string_view supplier_order_id);

  // The order's events, the first received first; empty when none.
  [[nodiscard]] core::Result<std::vector<models::TeliaOrderEvent>> GetEvents(core::Context& ctx,
                                                                             std::string_view supplier_order_id);

  // At most `limit` orders, the most recently created first.
  [[nodiscard]] core::Result<std::vector<models::TeliaOrderInfo>> ListOrders(core::Context& ctx, std::int64_t limit);

 private:
  const ent::Client& client_;
  ent::Clock clock_;
};

inline OrderStore NewOrderStore(const ent::Client& client) { return OrderStore(client); }

}  // namespace korvane::telia
