// The Order, Cancellation and StatusRequest documents, element by element in
// Telia's order.
#include "internal/backend/telia/order_documents.hpp"

#include <chrono>

#include <fmt/format.h>

#include "internal/backend/telia/delivery_date.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::telia {
namespace {

// Shared by all three documents, so a change here alters the Order, the Cancellation and the
// StatusRequest alike.
void appendSupplierParty(std::string& out) {
  appendOpen(out, "SupplierParty", {{"Id", kSupplierPartyID}});
  appendElement(out, "Name", kSupplierPartyName);
  appendClose(out, "SupplierParty");
}

// Buyer party of the Cancellation and the StatusRequest: the client's own, no
// contact.
void appendClientBuyerParty(std::string& out, const BuyerDefaults& buyer) {
  appendOpen(out, "BuyerParty", {{"Id", buyer.AccountID}});
  appendElement(out, "Name", buyer.BuyerName);
  appendClose(out, "BuyerParty");
}

// The A side is written in each order, even when nothing is known about it; the install
// information is added only if notes, an end customer or contacts are given.
void appendOrderASide(std::string& out, const TWFOrderRequest& req) {
  appendOpen(out, "InstanceSide");
  appendElement(out, "Side", "A");
  if (!req.ASideContacts.empty() || !req.ASideInstallNotes.empty() || !req.ASideEndCustomer.empty()) {
    appendSideInstallInfo(out, req.ASideInstallNotes, req.ASideEndCustomer, req.ASideContacts);
  }
  appendClose(out, "InstanceSide");
}

// Only with a trunk id or B-side contacts; a fibre alone sends no B side.
void appendOrderBSide(std::string& out, const TWFOrderRequest& req) {
  if (req.BSideTrunkID.empty() && req.BSideContacts.empty()) {
    return;
  }
  appendOpen(out, "InstanceSide");
  appendElement(out, "Side", "B");
  if (!req.BSideTrunkID.empty()) {
    appendParameter(out, "Trunk Id", req.BSideTrunkID);
  }
  if (!req.BSideFiber.empty()) {
    appendParameter(out, "Fiber", req.BSideFiber);
  }
  // Reached only when a trunk id or contacts exist. With trunk "T1", fibre "2" and nothing else,
  // the side holds two parameters and no install information. The end customer is passed empty
  // because a request has that field for the A side only.
  if (!req.BSideContacts.empty() || !req.BSideInstallNotes.empty()) {
    appendSideInstallInfo(out, req.BSideInstallNotes, {}, req.BSideContacts);
  }
  appendClose(out, "InstanceSide");
}

// Only the outer element has the pebi prefix. Its children are written without one and so fall
// under the default namespace declared on Order. The invoice group and customer reference are left
// out when empty, while the quote id and product name are written regardless.
void appendOrderServiceInstance(std::string& out, const TWFOrderRequest& req) {
  appendOpen(out, "pebi:ServiceInstance", {{"xmlns:pebi", kPebiNS}, {"xmlns:xsi", kXMLSchemaInstanceNS}});
  appendElement(out, "QuoteID", req.QuoteID);
  appendElement(out, "ProductName", kOrderProductName);
  appendOrderASide(out, req);
  appendOrderBSide(out, req);
  appendElementIfSet(out, "InvoiceGroup", req.InvoiceGroup);
  appendElementIfSet(out, "SICustomerReference", req.CustomerReference);
  appendClose(out, "pebi:ServiceInstance");
}

}  // namespace

std::string formatDeliveryDateTime(core::TimePoint t) {
  return core::FormatRFC3339(t, std::chrono::seconds::zero(), core::Fraction::Millis);
}

std::string buildOrderRequestBody(const TWFOrderRequest& req, const BuyerDefaults& buyer, ZonedInstant now) {
  // An instant of 2025-04-03T09:15:30.123Z gives "ORDER-1743671730123000000". The request itself
  // is not changed, so a caller who left the id empty finds the generated one in the buyer
  // reference of Telia's reply, if it carries one.
  const std::string buyer_order_id =
      req.BuyerOrderID.empty() ? fmt::format("ORDER-{}", now.Instant.time_since_epoch().count()) : req.BuyerOrderID;
  // Calendar days keep the local clock time, not the UTC time. If the zone moves from +01:00 to
  // +02:00 in between, 10:00 local on 20 March is 09:00Z, and the default, 10:00 local on 19
  // April, is sent as 08:00Z.
  const core::TimePoint delivery = req.RequestedDeliveryDate.IsZero()
                                       ? addCalendarDays(now, kDefaultDeliveryCalendarDays).Instant
                                       : req.RequestedDeliveryDate.Instant;

  std::string out;
  // Only saves regrowth while appending; a longer document still fits.
  out.reserve(4096);
  appendOpen(out, "Order",
             {{"xmlns", kOrderNS}, {"xmlns:xsi", kXMLSchemaInstanceNS}, {"BusinessDocumentVersion", "7.4"}});

  // Each party field falls back on its own, so a request may name its own party id and still take
  // the name or contact from the client's settings.
  appendOpen(out, "BuyerParty", {{"Id", orDefault(req.BuyerPartyID, buyer.AccountID)}});
  appendElement(out, "Name", orDefault(req.BuyerPartyName, buyer.BuyerName));
  appendElement(out, "Contact", {}, {{"Id", orDefault(req.ContactID, buyer.ContactID)}});
  appendClose(out, "BuyerParty");
  appendSupplierParty(out);
  appendElement(out, "OrderId", buyer_order_id, {{"Role", "buyer"}});

  appendOpen(out, "OrderBody");
  appendElement(out, "BusinessAgreementRef", req.BusinessAgreementRef, {{"Role", "buyer"}});
  appendOpen(out, "DeliverySpec",
             {{"IsPartialShipmentAllowed", "true"},
              {"IsOtherDeliveryTimeAllowed", "true"},
              {"IsExecutedNotificationRequired", "true"},
              {"IsExecutionStatusNotificationRequired", "true"}});
  // The single date is sent with type "min", in UTC, whichever of the two sources it came from.
  appendOpen(out, "DeliveryDateTime", {{"Type", "min"}});
  appendElement(out, "DateTime1", formatDeliveryDateTime(delivery));
  appendClose(out, "DeliveryDateTime");
  appendClose(out, "DeliverySpec");
  appendClose(out, "OrderBody");

  // An order has exactly one line, with one service instance inside it. Elements must be closed in
  // the reverse order of opening, or the document is not well-formed.
  appendOpen(out, "OrderLine", {{"Number", "1"}});
  appendOpen(out, "ProductUseCaseDetails", {{"Id", kOrderProductName}});
  appendOrderServiceInstance(out, req);
  appendClose(out, "ProductUseCaseDetails");
  appendClose(out, "OrderLine");

  appendClose(out, "Order");
  return out;
}

std::string buildCancellationBody(std::string_view supplier_order_id, std::string_view buyer_order_id,
                                  std::string_view reason, const BuyerDefaults& buyer) {
  std::string out;
  out.reserve(1024);
  appendOpen(out, "Cancellation",
             {{"xmlns", kCancellationNS}, {"xmlns:xsi", kXMLSchemaInstanceNS}, {"BusinessDocumentVersion", "7.3"}});
  appendClientBuyerParty(out, buyer);
  appendSupplierParty(out);
  // Both references use the same element name, so the Role attribute alone tells Telia's id from
  // the buyer's.
  appendElement(out, "BusinessObjectRef", supplier_order_id, {{"Role", "supplier"}});
  appendElement(out, "BusinessObjectRef", buyer_order_id, {{"Role", "buyer"}});
  appendOpen(out, "Reason");
  appendElement(out, "Specification", kErrorSpecRef);
  appendElement(out, "Name", orDefault(reason, kDefaultCancellationReason));
  appendClose(out, "Reason");
  appendClose(out, "Cancellation");
  return out;
}

std::string buildStatusRequestBody(std::string_view supplier_order_id, const BuyerDefaults& buyer) {
  std::string out;
  out.reserve(1024);
  appendOpen(out, "StatusRequest", {{"xmlns", kStatusRequestNS}, {"BusinessDocumentVersion", "7.4"}});
  appendClientBuyerParty(out, buyer);
  appendSupplierParty(out);
  // The order is identified by Telia's id only; no buyer reference is sent.
  appendElement(out, "OrderRef", supplier_order_id, {{"Role", "supplier"}});
  appendClose(out, "StatusRequest");
  return out;
}

std::string buildOrderEnvelope(std::string_view document, std::string_view transaction, const HeaderSettings& settings,
                               const HeaderStamp& stamp) {
  // The document is passed on as finished markup, so it must come from one of the builders above,
  // where the values have already been escaped.
  return buildBusinessEnvelope(buildOrderHeader(settings, transaction, stamp), document);
}

}  // namespace korvane::telia
