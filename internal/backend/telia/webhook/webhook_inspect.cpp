// Header extraction and message typing of inbound documents.
#include "internal/backend/telia/webhook/webhook_inspect.hpp"

#include <array>
#include <utility>

#include <pugixml.hpp>

#include "internal/backend/telia/nebi_xml.hpp"
#include "internal/backend/telia/xml_read.hpp"
#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

// Header Transaction values to message types; both spellings of acknowledgement.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTransactionTypes{{
    {"BTA:Ability", kMsgAbility},
    {"BTA:AbilityResponse", kMsgAbility},
    {"BTA:StatusUpdate", kMsgStatusUpdate},
    {"BTA:OrderExecuted", kMsgOrderExecuted},
    {"BTA:OrderExecutedUpdate", kMsgOrderExecutedUpdate},
    {"BTA:OrderCancellation", kMsgOrderCancellation},
    {"BTA:DialogCancellation", kMsgDialogCancellation},
    {"BTA:OrderAcknowledgment", kMsgOrderAcknowledgment},
    {"BTA:OrderAcknowledgement", kMsgOrderAcknowledgment},
    {"BTA:OrderAcknowledgmentUpdate", kMsgOrderAcknowledgmentUpdate},
    {"BTA:OrderAcknowledgementUpdate", kMsgOrderAcknowledgmentUpdate},
}};

// Document names searched in the text, in this order, with their message types.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRootTypes{{
    {"OrderResponse", kMsgOrderAcknowledgment},
    {"OrderStatus", kMsgStatusUpdate},
    {"ExecutionStatus", kMsgOrderExecuted},
    {"Cancellation", kMsgOrderCancellation},
    {"Ability", kMsgAbility},
}};

// Plain text search with no check on what follows the name, so "<OrderStatusList" also counts as
// OrderStatus. The character before it must match exactly: "<Cancellation" is not found in
// "<OrderCancellation".
bool containsAfter(std::string_view body, char before, std::string_view name) {
  std::string needle(1, before);
  needle += name;
  return body.find(needle) != std::string_view::npos;
}

}  // namespace

// Missing levels need no checks of their own: childNamed on an empty node gives an empty node, and
// childText of that gives "". An envelope without a MsgHdr therefore ends with four empty fields,
// just like an unreadable body.
WebhookHeader extractMsgHeader(std::string_view body) {
  pugi::xml_document doc;
  if (!readNEBIDocument(body, "Envelope", doc)) {
    return {};
  }
  const auto hdr = childNamed(childNamed(doc.document_element(), "Header"), "MsgHdr");
  return {
      .MessageID = childText(hdr, "MessageId"),
      .Transaction = childText(hdr, "Transaction"),
      .ProcessID = childText(hdr, "ProcessId"),
      .TransactionID = childText(hdr, "TransactionId"),
  };
}

// Table order decides, not position in the text: a body with "<Cancellation" at the top and
// "<OrderStatus" further down gives OrderStatus. Reordering kRootTypes changes the result for such
// bodies.
std::string extractRootElement(std::string_view body) {
  for (const auto& [name, type] : kRootTypes) {
    if (containsAfter(body, '<', name) || containsAfter(body, ':', name)) {
      return std::string(name);
    }
  }
  return {};
}

core::Result<std::string> DetectMessageType(std::string_view body) {
  return detectMessageType(body, extractMsgHeader(body).Transaction);
}

core::Result<std::string> detectMessageType(std::string_view body, std::string_view transaction) {
  for (const auto& [value, type] : kTransactionTypes) {
    if (transaction == value) {
      return std::string(type);
    }
  }
  // Reached when Transaction is empty or not in the table. The search runs on the raw text, so
  // even a body that failed to parse can still be typed, but only as one of the five types in
  // kRootTypes, none of which is an update or a dialog cancellation.
  const std::string root = extractRootElement(body);
  for (const auto& [name, type] : kRootTypes) {
    if (root == name) {
      return std::string(type);
    }
  }
  return core::Fail(core::Errorf(
      "could not detect Telia message type (expected SOAP XML): transaction={}, root_element={}, body_len={}, "
      "body_kind={}, body_prefix={}",
      core::Quote(transaction), core::Quote(root), body.size(), guessBodyKind(body),
      core::Quote(bodyPrefixForLog(body, 60))));
}

std::string guessBodyKind(std::string_view body) {
  for (const char ch : body) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
      continue;
    }
    // The order of the tests matters: "-", "<", "{" and "[" are themselves printable, so the range
    // test must come after them. Bytes from 128 up fall outside that range, so a body that starts
    // with a UTF-8 byte order mark (0xEF) is "binary" even when XML follows.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '-') return "multipart-or-text";
    if (c == '<') return "xml";
    if (c == '{' || c == '[') return "json";
    if (c >= 32 && c <= 126) return "text";
    return "binary";
  }
  return "empty";
}

std::string bodyPrefixForLog(std::string_view body, std::size_t n) {
  // Cut first and trimmed last, so leading blanks use up part of `n` and the result can be shorter
  // than `n`. A body shorter than `n` is taken whole.
  std::string out(body.substr(0, n));
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return std::string(core::TrimSpace(out));
}

// The dots come on top of the limit, so a result can reach n + 3 bytes: with n = 5, "abcde" stays
// as it is and "abcdef" becomes "abcde...".
std::string truncateForLog(std::string_view text, std::size_t n) {
  if (text.size() <= n) {
    return std::string(text);
  }
  std::string out(text.substr(0, n));
  out += "...";
  return out;
}

}  // namespace korvane::telia
