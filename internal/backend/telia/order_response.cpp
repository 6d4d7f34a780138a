// The order reply parsers: the envelope and the document kind first, then the
// fields the three documents share, then each document's own.
#include "internal/backend/telia/order_response.hpp"

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/nebi_xml.hpp"
#include "internal/backend/telia/numbers.hpp"
#include "internal/backend/telia/order_status.hpp"
#include "internal/backend/telia/side_xml.hpp"
#include "internal/backend/telia/xml_read.hpp"
#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

using OrderReport = backend::ParseResult<TWFOrderResponse>;

// These names serve twice: parseEnvelope looks up the body's child by them, and fromDocument
// compares against them to choose the builder.
constexpr std::string_view kOrderResponse = "OrderResponse";
constexpr std::string_view kOrderStatus = "OrderStatus";
constexpr std::string_view kExecutionStatus = "ExecutionStatus";

// A party without contacts gives an empty list. Contacts are kept in document order, and a missing
// field becomes empty text instead of dropping the contact.
std::vector<OrderContact> parseOrderContacts(pugi::xml_node party) {
  std::vector<OrderContact> out;
  for (const auto contact : childrenNamed(party, "Contact")) {
    out.push_back({
        .Role = childText(contact, "Role"),
        .Name = childText(contact, "Name"),
        .Phone = childText(contact, "Telephone"),
        .Email = childText(contact, "Email"),
    });
  }
  return out;
}

OrderFlow parseOrderFlow(pugi::xml_node flow) {
  OrderFlow out;
  const auto details = childNamed(flow, "OrderFlowDetails");
  // The nested lookups are not tested one by one: a missing level gives a null pugixml node, which
  // here simply leads to an empty list.
  for (const auto step : childrenNamed(childNamed(details, "OrderFlowStepList"), "OrderFlowStep")) {
    out.Steps.push_back({
        .Number = parseInteger(childText(step, "Number")).value_or(0),
        .Description = childText(step, "Description"),
        .Status = parseInteger(childText(step, "Status")).value_or(0),
        .StepBarText = childText(step, "StepBarText"),
        .StepCircleText = childText(step, "StepCircleText"),
    });
  }
  for (const auto event : childrenNamed(childNamed(details, "OrderFlowEventList"), "OrderFlowEvent")) {
    out.Events.push_back({
        .Type = childText(event, "Type"),
        .Subject = childText(event, "Subject"),
        .EventDate = childText(event, "EventDate"),
        .EventNote = childText(event, "EventNote"),
    });
  }
  return out;
}

// Charges of product elements are informative: what does not read is 0, silently.
double amountOr0(const std::string& text) { return parseDecimal(text).value_or(0); }

// The top-level order items first, in document order, then the product elements.
// Nested order items are not product elements of their own.
std::vector<ProductElement> mergeProductElements(pugi::xml_node parent) {
  // The two element kinds differ in shape: an order item keeps its name in Name and has no
  // creation date here, a product element uses ElementName and CreateDate. With two items and one
  // product element the result has three entries, the items first. Entries with equal names are
  // not joined.
  std::vector<ProductElement> out;
  for (const auto item : childrenNamed(parent, "OrderItem")) {
    out.push_back({
        .Name = std::string(core::TrimSpace(childText(item, "Name"))),
        .Action = childText(item, "Action"),
        .CreateDate = {},
        .NRC = amountOr0(childText(item, "NRC")),
        .MRC = amountOr0(childText(item, "MRC")),
        .Parameters = parameterMap(item),
    });
  }
  for (const auto element : childrenNamed(parent, "ProductElement")) {
    out.push_back({
        .Name = std::string(core::TrimSpace(childText(element, "ElementName"))),
        .Action = childText(element, "Action"),
        .CreateDate = childText(element, "CreateDate"),
        .NRC = amountOr0(childText(element, "NRC")),
        .MRC = amountOr0(childText(element, "MRC")),
        .Parameters = parameterMap(element),
    });
  }
  return out;
}

// Used for either side; the caller decides from the Side text which one it is. Address, node and
// NTP are set only when their element is present, so an unset optional means Telia sent none,
// while a set one may still hold empty texts.
OrderSideDetails parseOrderInstanceSide(pugi::xml_node side) {
  OrderSideDetails d;
  d.Side = childText(side, "Side");
  d.Status = childText(side, "Status");
  d.Parameters = parameterMap(side);
  d.ProductElements = mergeProductElements(side);
  if (const auto address = childNamed(side, "Address")) {
    AbilityAddress a;
    a.Street = childText(address, "StreetAddress");
    a.Number = childText(address, "BuildingNumber");
    a.Entrance = childText(address, "Entrance");
    a.PostalCode = childText(address, "PostalCode");
    // The city comes from the element named PostalAddress, not from one named after the field.
    a.City = childText(address, "PostalAddress");
    a.XCoord = childText(address, "XCoordinate");
    a.YCoord = childText(address, "YCoordinate");
    a.PointID = childText(address, "PointID");
    d.Address = std::move(a);
  }
  // A missing SideInstallInfo or ContactList is passed on as a null node, so no test is needed
  // between the steps.
  d.Contacts = contactListOf(childNamed(childNamed(side, "SideInstallInfo"), "ContactList"));
  if (const auto node = childNamed(side, "SideNode")) {
    d.Node = OrderNode{
        .Node = childText(node, "Nod"),
        .Suffix = childText(node, "Suffix"),
        .SiteID = childText(node, "SiteID"),
        .FQN = childText(node, "FQN"),
    };
  }
  if (const auto ntp = childNamed(side, "SideNTP")) {
    d.NTP = OrderNTP{
        .NTPType = childText(ntp, "NTPType"),
        .Name = childText(ntp, "Name"),
        .Walkway = childText(ntp, "Walkway"),
        .PointID = childText(ntp, "PointID"),
        .FiberNumber = childText(ntp, "FiberNumber"),
    };
  }
  return d;
}

// A charge that does not read (blanks included) stays 0 with a warning.
void readCharge(const std::string& text, double& out, OrderReport& report, std::string_view path,
                std::string_view message) {
  // No charge at all is normal: the target keeps its 0 and nothing is reported.
  if (text.empty()) {
    return;
  }
  if (const auto v = parseDecimal(text)) {
    out = *v;
    return;
  }
  // For example "12x" leaves the total at 0 and adds a warning that ends in "12x". It is not an
  // error, so the rest of the order is still delivered.
  report.AddWarning(std::string(path), std::string(message) + text);
}

void parseOrderLineIntoResponse(pugi::xml_node line, TWFOrderResponse& target, OrderReport& report) {
  // If either level is missing, the instance is a null node: the id is then empty, both totals
  // stay 0 and no sides are found.
  const auto instance = childNamed(childNamed(line, "ProductUseCaseDetails"), "ServiceInstance");
  target.InstanceID = childText(instance, "InstanceID");
  readCharge(childText(instance, "OneOffCharge"), target.TotalNRC, report, "one_off_charge",
             "could not parse one-off charge: ");
  readCharge(childText(instance, "MonthlyRecurringCharge"), target.TotalMRC, report, "monthly_charge",
             "could not parse monthly charge: ");
  target.ProductElements = mergeProductElements(instance);
  for (const auto side : childrenNamed(instance, "InstanceSide")) {
    OrderSideDetails details = parseOrderInstanceSide(side);
    // The letter is taken before details is moved from, and upper-cased so that "a" counts as "A".
    // If a letter occurs twice, the later side replaces the earlier one.
    const std::string letter = core::ToUpperASCII(details.Side);
    if (letter == "A") {
      target.ASideDetails = std::move(details);
    } else if (letter == "B") {
      target.BSideDetails = std::move(details);
    } else {
      // Details has not been moved on this path, so its text can still be quoted. An empty Side
      // also ends here, and the side's data is dropped with the warning.
      report.AddWarning("side", "unknown side: " + details.Side);
    }
  }
}

// Parties, order references and flow: the same in all three documents.
void fillCommon(pugi::xml_node doc, TWFOrderResponse& r) {
  const auto buyer = childNamed(doc, "BuyerParty");
  r.BuyerPartyID = attrOf(buyer, "Id");
  r.BuyerPartyName = childText(buyer, "Name");
  const auto supplier = childNamed(doc, "SupplierParty");
  r.SupplierPartyID = attrOf(supplier, "Id");
  r.SupplierPartyName = childText(supplier, "Name");
  r.SupplierContacts = parseOrderContacts(supplier);
  // Roles are compared without regard to case. A reference with another role is ignored, and when
  // a role occurs more than once the last one wins.
  for (const auto ref : childrenNamed(doc, "OrderRef")) {
    const std::string role = core::ToLowerASCII(attrOf(ref, "Role"));
    if (role == "buyer") {
      r.BuyerOrderID = std::string(core::TrimSpace(ownText(ref)));
    } else if (role == "supplier") {
      r.SupplierOrderID = std::string(core::TrimSpace(ownText(ref)));
    }
  }
  // Without the element the flow stays unset; an element with nothing in it gives a flow with
  // empty lists, which the response keeps apart.
  if (const auto flow = childNamed(doc, "OrderFlow")) {
    r.OrderFlow = parseOrderFlow(flow);
  }
}

// Takes a null node too, as when the document has no body: the agreement and offer are then empty
// and the expected date is left untouched.
void fillBody(pugi::xml_node body, TWFOrderResponse& r) {
  r.BusinessAgreementRef = childText(body, "BusinessAgreementRef");
  r.OfferRef = childText(body, "OfferRef");
  if (const auto when = childNamed(childNamed(body, "DeliverySpec"), "DeliveryDateTime")) {
    r.ExpectedDeliveryDate = childText(when, "DateTime1");
  }
}

// The line of a document: `preferred` when present, otherwise OrderLine.
void fillLine(pugi::xml_node doc, std::string_view preferred, TWFOrderResponse& r, OrderReport& report) {
  // An empty `preferred` skips straight to OrderLine. The choice rests on the preferred element
  // being present, not on its content, so an empty one still wins over a filled OrderLine.
  auto line = preferred.empty() ? pugi::xml_node() : childNamed(doc, preferred);
  if (!line) {
    line = childNamed(doc, "OrderLine");
  }
  // A document without a line is accepted silently: the parties, references and status stand, and
  // the line fields keep their defaults.
  if (line) {
    parseOrderLineIntoResponse(line, r, report);
  }
}

OrderReport parseOrderAcknowledgeFromXML(pugi::xml_node doc) {
  auto report = backend::NewParseResult<TWFOrderResponse>();
  auto& r = report.Data;
  fillCommon(doc, r);
  // In this document the status is an attribute of the root element; the other two carry it in a
  // Status child.
  r.Status = mapOrderStatus(attrOf(doc, "OrderStatus"));
  fillBody(childNamed(doc, "OrderBody"), r);
  fillLine(doc, {}, r, report);
  return report;
}

// Follows the common pattern of shared fields, status, body and line, but has a choice to make for
// the last two: each has a status-specific element and a plain one to fall back on.
OrderReport parseOrderStatusFromXML(pugi::xml_node doc) {
  auto report = backend::NewParseResult<TWFOrderResponse>();
  auto& r = report.Data;
  fillCommon(doc, r);
  r.Status = mapOrderStatus(childText(doc, "Status"));
  r.StatusReason = childText(doc, "StatusReason");
  r.StatusChangeDate = childText(doc, "StatusChangeDateTime");
  // The status body counts only when it names an agreement; it then supplies the
  // agreement, offer and date alone.
  const auto status_body = childNamed(doc, "OrderStatusBody");
  fillBody(childText(status_body, "BusinessAgreementRef").empty() ? childNamed(doc, "OrderBody") : status_body, r);
  fillLine(doc, "OrderStatusLine", r, report);
  return report;
}

OrderReport parseExecutionStatusFromXML(pugi::xml_node doc) {
  auto report = backend::NewParseResult<TWFOrderResponse>();
  auto& r = report.Data;
  fillCommon(doc, r);
  const std::string status = childText(doc, "Status");
  // An execution report without a status is taken as the work being done. A status that is present
  // goes through the same mapping as in the other documents.
  r.Status = status.empty() ? OrderStatus(kOrderStatusComplete) : mapOrderStatus(status);
  r.StatusReason = childText(doc, "StatusReason");
  r.StatusChangeDate = childText(doc, "StatusChangeDateTime");
  // The moment of the status change doubles as the actual delivery date; it is copied as text and
  // is empty when Telia sent none.
  r.ActualDeliveryDate = r.StatusChangeDate;
  fillBody(childNamed(doc, "OrderBody"), r);
  fillLine(doc, "OrderLineStatus", r, report);
  return report;
}

// Any kind other than the first two goes to the execution builder, so a new kind added to
// parseEnvelope's lists needs its own branch here.
OrderReport fromDocument(std::string_view kind, pugi::xml_node doc) {
  if (kind == kOrderResponse) {
    return parseOrderAcknowledgeFromXML(doc);
  }
  if (kind == kOrderStatus) {
    return parseOrderStatusFromXML(doc);
  }
  return parseExecutionStatusFromXML(doc);
}

// Reads the envelope and hands the first document of `kinds` found in the NEBI
// body to its builder; `missing` is the error when none is there.
OrderReport parseEnvelope(std::string_view body, std::initializer_list<std::string_view> kinds, std::string missing) {
  // Nodes are only handles into this document, so it must live until the builder returns. The
  // builders copy texts into strings, which lets the report outlive it.
  pugi::xml_document doc;
  if (auto st = readNEBIDocument(body, "Envelope", doc); !st) {
    auto report = backend::NewParseResult<TWFOrderResponse>();
    report.AddError("unmarshal", "failed to parse SOAP envelope: " + st.error().Message());
    return report;
  }
  // Two Body levels are passed: the SOAP body, then the NEBI body inside it that holds the order
  // document.
  const auto nebi_body = childNamed(childNamed(doc.document_element(), "Body"), "Body");
  // The order of `kinds` is a priority: if a body held both an OrderResponse and an OrderStatus,
  // the general parser would read the OrderResponse and ignore the other.
  for (const auto kind : kinds) {
    if (const auto found = childNamed(nebi_body, kind)) {
      return fromDocument(kind, found);
    }
  }
  auto report = backend::NewParseResult<TWFOrderResponse>();
  report.AddError("type", std::move(missing));
  return report;
}

// Reduces a report to a plain result: the first error's message becomes the backend error, and
// warnings neither fail the result nor reach the caller. Data has to be moved explicitly, because
// returning a member of a local object would copy it.
core::Result<TWFOrderResponse> dataOrError(OrderReport report) {
  if (report.HasErrors()) {
    return core::Fail(backend::NewBackendError("telia", backend::kCodeBackendError, report.Errors.front().Message));
  }
  return std::move(report.Data);
}

}  // namespace

// For replies whose kind is not known beforehand. The report keeps warnings such as an unreadable
// charge, which the plain variant below drops.
backend::ParseResult<TWFOrderResponse> parseOrderResponseWithResult(std::string_view body) {
  return parseEnvelope(body, {kOrderResponse, kOrderStatus, kExecutionStatus},
                       "unknown order response type: no OrderResponse, OrderStatus, or ExecutionStatus found");
}

// This and the next two accept a single kind: another order document, even a well-formed one,
// gives a "type" error instead of being read.
backend::ParseResult<TWFOrderResponse> parseOrderAcknowledgeWithResult(std::string_view body) {
  return parseEnvelope(body, {kOrderResponse}, "expected OrderResponse but not found");
}

backend::ParseResult<TWFOrderResponse> parseOrderStatusWithResult(std::string_view body) {
  return parseEnvelope(body, {kOrderStatus}, "expected OrderStatus but not found");
}

backend::ParseResult<TWFOrderResponse> parseExecutionStatusWithResult(std::string_view body) {
  return parseEnvelope(body, {kExecutionStatus}, "expected ExecutionStatus but not found");
}

// The client uses this for both placing an order and asking for its status, so the same record
// comes back whichever document Telia answers with.
core::Result<TWFOrderResponse> parseOrderResponse(std::string_view body) {
  return dataOrError(parseOrderResponseWithResult(body));
}
core::Result<TWFOrderResponse> parseOrderAcknowledge(std::string_view body) {
  return dataOrError(parseOrderAcknowledgeWithResult(body));
}
core::Result<TWFOrderResponse> parseOrderStatus(std::string_view body) {
  return dataOrError(parseOrderStatusWithResult(body));
}
core::Result<TWFOrderResponse> parseExecutionStatus(std::string_view body) {
  return dataOrError(parseExecutionStatusWithResult(body));
}

}  // namespace korvane::telia
