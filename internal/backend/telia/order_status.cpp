// The order status table.
#include "internal/backend/telia/order_status.hpp"

#include <array>
#include <string>
#include <utility>

#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

// Maps free-text order states to the system's statuses by a linear search of this table. Keys must
// be lower-case and trimmed, because mapOrderStatus normalises its input that way before
// comparing. The array length is fixed: an extra row without raising 18 fails to compile, and a
// missing one leaves an empty key that would match blank input.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kStatusTable{{
    {"ack", kOrderStatusAcknowledged},
    {"received", kOrderStatusAcknowledged},
    {"acknowledged", kOrderStatusAcknowledged},
    {"new", kOrderStatusSubmitted},
    {"submitted", kOrderStatusSubmitted},
    {"done", kOrderStatusComplete},
    {"executed", kOrderStatusComplete},
    {"complete", kOrderStatusComplete},
    {"completed", kOrderStatusComplete},
    {"error", kOrderStatusFailed},
    {"failed", kOrderStatusFailed},
    {"rejected", kOrderStatusFailed},
    {"canceled", kOrderStatusCancelled},
    {"cancelled", kOrderStatusCancelled},
    {"active", kOrderStatusInProgress},
    {"inprogress", kOrderStatusInProgress},
    {"processing", kOrderStatusInProgress},
    {"in progress", kOrderStatusInProgress},
}};

}  // namespace

OrderStatus mapOrderStatus(std::string_view text) {
  const std::string key = core::ToLowerASCII(core::TrimSpace(text));
  for (const auto& [telia, status] : kStatusTable) {
    // The whole key must match: " Done " becomes "done" and maps to Complete, while "done!" falls
    // through to InProgress.
    if (key == telia) {
      return OrderStatus(status);
    }
  }
  return OrderStatus(kOrderStatusInProgress);
}

}  // namespace korvane::telia
