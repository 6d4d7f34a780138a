/*
 * Turns the header of a received document into the reply envelope. The entry that takes a body
 * extracts the header and hands it to the one that takes a header, which fills the settings and
 * the stamp that the envelope builders consume. No state is kept between calls.
 */
#include "internal/backend/telia/webhook/webhook_ack.hpp"

#include <chrono>

#include "internal/backend/telia/envelope.hpp"
#include "internal/backend/telia/message_id.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::telia {
namespace {

// "2025-03-01T13:05:09.120+00:00": the order-family form, always at UTC.
std::string utcStamp() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  std::string text = core::FormatRFC3339(now, std::chrono::seconds::zero(), core::Fraction::Millis);
  // Swaps a trailing Z for the numeric offset: "13:05:09.120Z" becomes "13:05:09.120+00:00". Text
  // that ends otherwise is left alone.
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

}  // namespace

std::string BuildAcceptanceAcknowledgement(std::string_view body, std::string_view actor,
                                           std::string_view reply_gateway) {
  return buildAcknowledgement(extractMsgHeader(body), actor, reply_gateway);
}

std::string buildAcknowledgement(const WebhookHeader& received, std::string_view actor,
                                 std::string_view reply_gateway) {
  HeaderSettings settings;
  settings.ActorName = std::string(actor);
  settings.ReplyGateway = std::string(reply_gateway);
  // Just the process and transaction ids are carried over; the received message id is not, as the
  // reply gets its own.
  HeaderStamp stamp;
  stamp.ProcessID = received.ProcessID;
  stamp.TransactionID = received.TransactionID;
  stamp.MessageID = nebiMessageID(actor);
  stamp.Timestamp = utcStamp();
  // The header builder escapes every value it writes.
  return buildBusinessEnvelope(buildOrderHeader(settings, kAcknowledgementTransaction, stamp), "");
}

}  // namespace korvane::telia
