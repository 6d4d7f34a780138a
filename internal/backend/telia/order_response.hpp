#pragma once
// Reading Telia's order documents (OrderResponse, OrderStatus, ExecutionStatus)
// into one TWFOrderResponse. The same parsers serve the synchronous replies to
// orders and status requests and the documents the webhook receives; they are pure
// functions of the body.
//
// Only a body that is not a readable SOAP envelope, or that lacks the expected
// document, fails. Inside a document everything is tolerated: missing elements
// leave fields empty, unreadable numbers become 0 (the two charges with a
// warning), sides other than A and B are dropped with a warning.

#include <string_view>

#include "internal/backend/parse_result.hpp"
#include "internal/backend/telia/order_records.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

// Any of the three documents, looked for in this order: OrderResponse,
// OrderStatus, ExecutionStatus.
backend::ParseResult<TWFOrderResponse> parseOrderResponseWithResult(std::string_view body);
// Only an OrderResponse.
backend::ParseResult<TWFOrderResponse> parseOrderAcknowledgeWithResult(std::string_view body);
// Only an OrderStatus.
backend::ParseResult<TWFOrderResponse> parseOrderStatusWithResult(std::string_view body);
// Only an ExecutionStatus.
backend::ParseResult<TWFOrderResponse> parseExecutionStatusWithResult(std::string_view body);

// The plain forms: the data, or BackendError {"telia", BACKEND_ERROR, the
// report's first error message}. Warnings are dropped.
[[nodiscard]] core::Result<TWFOrderResponse> parseOrderResponse(std::string_view body);
[[nodiscard]] core::Result<TWFOrderResponse> parseOrderAcknowledge(std::string_view body);
[[nodiscard]] core::Result<TWFOrderResponse> parseOrderStatus(std::string_view body);
[[nodiscard]] core::Result<TWFOrderResponse> parseExecutionStatus(std::string_view body);

}  // namespace korvane::telia
