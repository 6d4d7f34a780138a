#pragma once
// The NEBI AcceptanceAcknowledgement the webhook answers every inbound document
// with (Ability answers included): an order-family message header from our actor
// to the supplier party, echoing the received ProcessId and TransactionId, with a
// new message id and the current UTC time, and an empty NEBI body. Every value,
// the echoed ids included, is escaped.

#include <string>
#include <string_view>

#include "internal/backend/telia/webhook/webhook_inspect.hpp"

namespace korvane::telia {

inline constexpr std::string_view kAcknowledgementTransaction = "BTA:AcceptanceAcknowledgement";

// The acknowledgement of `body`; ids are empty when the body is no readable envelope.
std::string BuildAcceptanceAcknowledgement(std::string_view body, std::string_view actor,
                                           std::string_view reply_gateway);
// The same from the header already read.
std::string buildAcknowledgement(const WebhookHeader& received, std::string_view actor, std::string_view reply_gateway);

}  // namespace korvane::telia
