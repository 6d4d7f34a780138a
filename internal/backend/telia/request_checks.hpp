#pragma once
// What the client checks before it builds a document: caller text that no XML
// document can carry (invalid UTF-8, characters outside XML's Char rule) is
// refused, since Telia could only answer it with a fault, and an order's own
// arguments are checked in a fixed order. Failures are BackendErrors {"telia",
// VALIDATION_ERROR}; nothing has been sent.

#include <string>

#include "internal/backend/telia/ability_records.hpp"
#include "internal/backend/telia/order_records.hpp"
#include "internal/backend/telia/zoned_instant.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

// BackendError {"telia", VALIDATION_ERROR, message}, no cause.
core::Error validationError(std::string message);

// Every text of the request, the error naming the first bad field.
[[nodiscard]] core::Status checkAbilityRequestText(const TWFAbilityRequest& req);

// In this order: "QuoteID is required", "BusinessAgreementRef is required", the
// delivery-date check against `now` (its message as the error's), then every
// text of the request.
[[nodiscard]] core::Status checkOrderRequest(const TWFOrderRequest& req, ZonedInstant now);

}  // namespace korvane::telia
