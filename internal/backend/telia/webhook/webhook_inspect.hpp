#pragma once
// Looking at a document the message forwarder posts to the webhook before it is
// parsed: the received message header, the message type, and the short forms of
// the body that go into log lines when it cannot be typed.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::telia {

// The message types of inbound documents; order types reach the order callback
// (and are stored) as these texts.
inline constexpr std::string_view kMsgAbility = "Ability";
inline constexpr std::string_view kMsgStatusUpdate = "StatusUpdate";
inline constexpr std::string_view kMsgOrderExecuted = "OrderExecuted";
inline constexpr std::string_view kMsgOrderExecutedUpdate = "OrderExecutedUpdate";
inline constexpr std::string_view kMsgOrderCancellation = "OrderCancellation";
inline constexpr std::string_view kMsgDialogCancellation = "DialogCancellation";
inline constexpr std::string_view kMsgOrderAcknowledgment = "OrderAcknowledgment";
inline constexpr std::string_view kMsgOrderAcknowledgmentUpdate = "OrderAcknowledgmentUpdate";

// The values of the received message header (Envelope/Header/MsgHdr, elements
// matched by local name). All empty when the body is not a readable SOAP envelope.
struct WebhookHeader {
  std::string MessageID;
  std::string Transaction;
  std::string ProcessID;
  std::string TransactionID;
};
WebhookHeader extractMsgHeader(std::string_view body);

// The message type: first from the header's Transaction (exact match), then from
// the first of OrderResponse, OrderStatus, ExecutionStatus, Cancellation and
// Ability found anywhere in the text after "<" or ":". Error: "could not detect
// Telia message type (expected SOAP XML): transaction=..., root_element=...,
// body_len=..., body_kind=..., body_prefix=...".
[[nodiscard]] core::Result<std::string> DetectMessageType(std::string_view body);
// The same with the header's Transaction already read.
[[nodiscard]] core::Result<std::string> detectMessageType(std::string_view body, std::string_view transaction);

// The first of the document names above found in the text; empty when none.
std::string extractRootElement(std::string_view body);

// "empty", "multipart-or-text", "xml", "json", "text" or "binary", by the first byte
// that is not a blank.
std::string guessBodyKind(std::string_view body);
// The first `n` bytes with tabs and line breaks as spaces, trimmed.
std::string bodyPrefixForLog(std::string_view body, std::size_t n);
// A text longer than `n` bytes cut to `n` and followed by "...".
std::string truncateForLog(std::string_view text, std::size_t n);

}  // namespace korvane::telia
