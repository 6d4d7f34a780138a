/*
 * Builds the message headers and wraps documents in their envelopes. Each public header builder
 * fills a Variant with what sets its form apart, and one shared function turns that, the settings
 * and a stamp into text, so element order is decided in one place. A stamp is made first and
 * passed in, which keeps the builders free of clock reads. The AF34 envelope builds its own
 * header, while the business envelope takes one that was built beforehand. Documents go into both
 * envelopes as they stand, so they must already be well-formed XML without a declaration of their
 * own.
 */
#include "internal/backend/telia/envelope.hpp"

#include <chrono>

#include <fmt/format.h>

#include "internal/backend/telia/message_id.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/xml_text.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::telia {
namespace {

// <ns0:name>escaped value</ns0:name>
void envelopeElement(std::string& out, std::string_view name, std::string_view value) {
  fmt::format_to(std::back_inserter(out), "<ns0:{0}>{1}</ns0:{0}>", name, xmlEscape(value));
}

// What differs between the header forms; the defaults switch each optional part off. The
// string_view members borrow from constants or from the builder's arguments, which outlive the
// call to header(). `process` owns its text because orderProcess() returns a temporary that a view
// would outlast.
struct Variant {
  bool declare_ns = false;
  std::string_view to_actor;
  std::string_view to_gateway;
  bool account_attribute = false;
  bool service = false;
  std::string process;
  std::string_view transaction;
  bool sequence_nr = false;
};

std::string header(const HeaderSettings& s, const Variant& v, const HeaderStamp& stamp) {
  std::string out;
  out.reserve(1024);
  if (v.declare_ns) {
    fmt::format_to(std::back_inserter(out), "<ns0:MsgHdr xmlns:ns0=\"{}\">", kNebiEnvelopeNS);
  } else {
    out += "<ns0:MsgHdr>";
  }
  out += "<ns0:From>";
  envelopeElement(out, "Actor", s.ActorName);
  // An empty reply gateway drops the element instead of sending it empty; the target gateway and
  // the transaction below are treated the same way.
  if (!s.ReplyGateway.empty()) {
    envelopeElement(out, "ReplyGateway", s.ReplyGateway);
  }
  out += "</ns0:From><ns0:To>";
  envelopeElement(out, "Actor", v.to_actor);
  if (!v.to_gateway.empty()) {
    envelopeElement(out, "Gateway", v.to_gateway);
  }
  out += "</ns0:To>";
  if (v.account_attribute) {
    out += "<ns0:Attributes><ns0:Attribute>";
    envelopeElement(out, "Name", "AccountID");
    envelopeElement(out, "Value", s.AccountID);
    out += "</ns0:Attribute></ns0:Attributes>";
  }
  if (v.service) {
    envelopeElement(out, "Service", kOrderService);
  }
  envelopeElement(out, "Process", v.process);
  if (!v.transaction.empty()) {
    envelopeElement(out, "Transaction", v.transaction);
  }
  envelopeElement(out, "ProcessId", stamp.ProcessID);
  envelopeElement(out, "TransactionId", stamp.TransactionID);
  envelopeElement(out, "MessageId", stamp.MessageID);
  envelopeElement(out, "Ts_MsgTransferStart", stamp.Timestamp);
  if (v.sequence_nr) {
    envelopeElement(out, "SequenceNr", "1");
  }
  out += "</ns0:MsgHdr>";
  return out;
}

std::string orderProcess() { return fmt::format("{}{}", kNebiDomain, kOrderProcessSuffix); }

// Each call takes its own millisecond, so the three ids differ from one another. Timestamp stays
// empty here and must be filled by the caller, since its form depends on the header.
HeaderStamp freshIDs(std::string_view actor_name) {
  HeaderStamp stamp;
  stamp.ProcessID = nebiMessageID(actor_name);
  stamp.TransactionID = nebiMessageID(actor_name);
  stamp.MessageID = nebiMessageID(actor_name);
  return stamp;
}

}  // namespace

HeaderStamp newAF34Stamp(std::string_view actor_name) {
  HeaderStamp stamp = freshIDs(actor_name);
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Flooring to whole days splits the instant into a UTC date and the time since midnight:
  // 2025/03/01 13:05:09 gives the day 2025/03/01 and a rest of 13 h 5 min 9 s.
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(now - day);
  stamp.Timestamp = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  return stamp;
}

HeaderStamp newBusinessStamp(std::string_view actor_name) {
  HeaderStamp stamp = freshIDs(actor_name);
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // The offset is looked up for this very instant, so the stamp follows daylight saving time.
  std::string text = core::FormatRFC3339(now, core::LocalOffset(now), core::Fraction::Millis);
  // The header always carries a numeric offset, also at UTC.
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  stamp.Timestamp = std::move(text);
  return stamp;
}

std::string buildAF34Header(const HeaderSettings& settings, std::string_view process, std::string_view transaction,
                            const HeaderStamp& stamp) {
  Variant v;
  v.to_actor = kSupplierAF34Actor;
  // A view of the caller's settings or of the constant; nothing is copied, and both last until the
  // header text is built.
  v.to_gateway = settings.AF34Gateway.empty() ? kDefaultAF34Gateway : std::string_view(settings.AF34Gateway);
  v.account_attribute = true;
  v.process = std::string(process);
  v.transaction = transaction;
  v.sequence_nr = true;
  return header(settings, v, stamp);
}

std::string buildAbilityHeader(const HeaderSettings& settings, const HeaderStamp& stamp) {
  Variant v;
  // The business envelope binds ns0 only on its Body, which is a sibling of the header, so the
  // header has to declare the prefix itself.
  v.declare_ns = true;
  v.to_actor = kSupplierPartyID;
  v.to_gateway = kSupplierGateway;
  v.process = orderProcess();
  v.transaction = kAbilityTransaction;
  return header(settings, v, stamp);
}

std::string buildOrderHeader(const HeaderSettings& settings, std::string_view transaction, const HeaderStamp& stamp) {
  Variant v;
  v.declare_ns = true;
  v.to_actor = kSupplierPartyID;
  v.to_gateway = kSupplierGateway;
  v.service = true;
  v.process = orderProcess();
  v.transaction = transaction;
  return header(settings, v, stamp);
}

// The nested header and the Body both use the ns0 prefix bound on the root element here; without
// that declaration neither would be namespace-well-formed.
std::string buildSOAPEnvelope(const HeaderSettings& settings, std::string_view process, std::string_view transaction,
                              std::string_view document, const HeaderStamp& stamp) {
  return fmt::format(
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"{}\" xmlns:ns0=\"{}\"><SOAP-ENV:Header>{}</SOAP-ENV:Header>"
      "<SOAP-ENV:Body><ns0:Body>{}</ns0:Body><ns0:Trace/></SOAP-ENV:Body></SOAP-ENV:Envelope>",
      kSOAP11EnvelopeNS, kNebiEnvelopeNS, buildAF34Header(settings, process, transaction, stamp), document);
}

// `header_text` must come from buildAbilityHeader or buildOrderHeader. The root binds only
// SOAP-ENV, so an AF34 header, which carries no ns0 declaration, would have an unbound prefix
// here.
std::string buildBusinessEnvelope(std::string_view header_text, std::string_view document) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"{}\">"
      "<SOAP-ENV:Header>{}</SOAP-ENV:Header><SOAP-ENV:Body><ns0:Body xmlns:ns0=\"{}\">{}</ns0:Body>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
      kSOAP11EnvelopeNS, header_text, kNebiEnvelopeNS, document);
}

}  // namespace korvane::telia
