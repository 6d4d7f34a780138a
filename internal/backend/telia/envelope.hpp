#pragma once
// The NEBI message header (MsgHdr) in its three forms and the two SOAP envelopes
// outgoing documents travel in.
//
//   - AF34 searches: the AF34 header (ns0 declared on the envelope root, an
//     AccountID attribute, a UTC timestamp "2025/03/01 13:05:09", SequenceNr 1),
//     inside the AF34 envelope, which ends its body with an empty ns0:Trace.
//   - Ability requests and order-family documents (Order, Cancellation,
//     StatusRequest, and the acknowledgement of inbound documents): the header
//     declares ns0 itself, is addressed to the supplier party at gateway "APIX",
//     and stamps local time with milliseconds and offset; it travels in the
//     business-document envelope (XML declaration, ns0 declared on ns0:Body).
//
// Every value written into a header is escaped like caller text, settings
// included; ordinary values come out unchanged.

#include <string>
#include <string_view>

namespace korvane::telia {

// Our side of every header, from the client's settings (defaults applied).
struct HeaderSettings {
  std::string ActorName;
  std::string ReplyGateway;
  std::string AF34Gateway;
  std::string AccountID;
};

// The per-message values of a header.
struct HeaderStamp {
  std::string ProcessID;
  std::string TransactionID;
  std::string MessageID;
  std::string Timestamp;  // Ts_MsgTransferStart, already in the variant's form
};

// Three fresh message ids and the current time, for the AF34 header (UTC,
// "2025/03/01 13:05:09") and for the Ability and order headers (local,
// "2025-03-01T14:05:09.120+01:00").
HeaderStamp newAF34Stamp(std::string_view actor_name);
HeaderStamp newBusinessStamp(std::string_view actor_name);

// The AF34 header element; `process` and `transaction` as the request builder
// hands them in.
std::string buildAF34Header(const HeaderSettings& settings, std::string_view process, std::string_view transaction,
                            const HeaderStamp& stamp);
// The Ability request header (Transaction "BTA:AbilityRequest").
std::string buildAbilityHeader(const HeaderSettings& settings, const HeaderStamp& stamp);
// The order-family header with its Service element and the given Transaction.
std::string buildOrderHeader(const HeaderSettings& settings, std::string_view transaction, const HeaderStamp& stamp);

// The AF34 envelope around `document` with an AF34 header.
std::string buildSOAPEnvelope(const HeaderSettings& settings, std::string_view process, std::string_view transaction,
                              std::string_view document, const HeaderStamp& stamp);
// The business-document envelope around a header built above and `document`.
std::string buildBusinessEnvelope(std::string_view header, std::string_view document);

}  // namespace korvane::telia
