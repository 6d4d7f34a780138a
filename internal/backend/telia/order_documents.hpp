#pragma once
// The three order documents sent to Telia: an Order for a priced Ability quote
// (7.4), a Cancellation of a placed order (7.3) and a StatusRequest (7.4). Each
// travels in the business-document envelope under the order header with its own
// transaction name. Every value from the caller or the client's party settings is
// escaped; building never fails (the checks come before it).

#include <string>
#include <string_view>

#include "internal/backend/telia/document_text.hpp"
#include "internal/backend/telia/envelope.hpp"
#include "internal/backend/telia/order_records.hpp"
#include "internal/backend/telia/zoned_instant.hpp"

namespace korvane::telia {

inline constexpr std::string_view kOrderTransaction = "BTA:OrderRequest";
inline constexpr std::string_view kCancellationTransaction = "BTA:OrderCancellationRequest";
inline constexpr std::string_view kStatusRequestTransaction = "BTA:StatusRequest";
inline constexpr std::string_view kOrderProductName = "Telia Wholesale Fiber";
inline constexpr std::string_view kDefaultCancellationReason = "CancelledByEndCustomer";

// "2025-04-03T09:15:30.123Z": the instant in UTC with milliseconds.
std::string formatDeliveryDateTime(core::TimePoint t);

// The Order element. `now` (in the local zone) makes the buyer order id of a
// request without one ("ORDER-" and the Unix time in nanoseconds) and the
// delivery date of a request without one (30 calendar days ahead at the same
// local clock time).
std::string buildOrderRequestBody(const TWFOrderRequest& req, const BuyerDefaults& buyer, ZonedInstant now);
// The Cancellation element; an empty reason becomes "CancelledByEndCustomer" and
// an empty buyer order id is still written.
std::string buildCancellationBody(std::string_view supplier_order_id, std::string_view buyer_order_id,
                                  std::string_view reason, const BuyerDefaults& buyer);
// The StatusRequest element.
std::string buildStatusRequestBody(std::string_view supplier_order_id, const BuyerDefaults& buyer);

// The business-document envelope with the order header for `transaction`.
std::string buildOrderEnvelope(std::string_view document, std::string_view transaction, const HeaderSettings& settings,
                               const HeaderStamp& stamp);

}  // namespace korvane::telia
