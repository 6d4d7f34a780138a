// The Ability reply parser: acknowledgment first, then the priced document.
#include "internal/backend/telia/ability_response.hpp"

#include <string>

#include <pugixml.hpp>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/nebi_xml.hpp"
#include "internal/backend/telia/numbers.hpp"
#include "internal/backend/telia/side_xml.hpp"
#include "internal/backend/telia/xml_read.hpp"
#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

using Report = backend::ParseResult<TWFAbilityResponse>;

constexpr std::string_view kConnectionPointParameter = "Anslutningspunkt";

std::string trimmed(std::string_view text) { return std::string(core::TrimSpace(text)); }

// Only `text` is lowered, so `want` must already be lower case: "YES" matches "yes", but a `want`
// of "Yes" would match nothing.
bool equalsFold(std::string_view text, std::string_view want) { return core::ToLowerASCII(text) == want; }

// The address fields every side, NTP and node address shares.
AbilityAddress addressOf(pugi::xml_node address) {
  // Coordinates and point id are left empty here. parseInstanceSide adds them to a side's address,
  // while NTPs and nodes keep the point id in their own record.
  AbilityAddress out;
  out.Street = childText(address, "StreetAddress");
  out.Number = childText(address, "BuildingNumber");
  out.Entrance = childText(address, "Entrance");
  out.Staircase = childText(address, "Staircase");
  out.Floor = childText(address, "Floor");
  out.ApartmentNo = childText(address, "AppartmentNo");  // Telia's spelling
  out.PostalCode = childText(address, "PostalCode");
  out.City = childText(address, "PostalAddress");
  return out;
}

// A decimal that warns when it does not read; an empty text is tried as well
// when `try_empty` is set (price items), and is otherwise left at 0 quietly.
double decimalOr0(const std::string& text, Report& report, bool try_empty, std::string_view path,
                  std::string_view message) {
  if (text.empty() && !try_empty) {
    return 0;
  }
  if (const auto v = parseDecimal(text)) {
    return *v;
  }
  // The received text is put directly behind the message, so callers end their message with ": ".
  report.AddWarning(std::string(path), std::string(message) + text);
  return 0;
}

std::vector<TWFAcceptedProduct> parseAcceptedProducts(pugi::xml_node list, Report& report) {
  std::vector<TWFAcceptedProduct> out;
  for (const auto product : childrenNamed(list, "AcceptedProduct")) {
    TWFAcceptedProduct p;
    // Kept as received for the warnings below, while the stored product name is trimmed.
    const std::string name = childText(product, "Name");
    p.Name = trimmed(name);
    // The flag follows the presence of text, not its meaning: a missing or blank element gives
    // false, any other text gives true.
    p.RequiresTechInvestigation = !core::TrimSpace(childText(product, "TechnicalInvestigation")).empty();
    // A missing delivery time leaves 0 days quietly and an unreadable one leaves 0 with a warning,
    // so 0 does not mean immediate delivery.
    if (const std::string delivery = childText(product, "DeliveryTime"); !delivery.empty()) {
      if (const auto days = parseInteger(delivery)) {
        p.DeliveryDays = *days;
      } else {
        report.AddWarning("product_delivery", "could not parse delivery time for " + name + ": " + delivery);
      }
    }
    for (const auto item : childrenNamed(childNamed(product, "BindingTimePriceItems"), "PriceItem")) {
      AbilityPriceOption option;
      const std::string years = childText(item, "Years");
      // Years is parsed even when empty, unlike the delivery time above, because a price without a
      // binding time is worth a warning if it does not read.
      if (const auto y = parseInteger(years)) {
        option.Years = *y;
      } else {
        report.AddWarning("price_years", "could not parse years for " + name + ": " + years);
      }
      option.AgreementNumber = childText(item, "AgreementNumber");
      option.NRC =
          decimalOr0(childText(item, "NRC"), report, true, "price_nrc", "could not parse NRC for " + name + ": ");
      option.MRC =
          decimalOr0(childText(item, "MRC"), report, true, "price_mrc", "could not parse MRC for " + name + ": ");
      // The option is kept even when some of its numbers did not read; those fields hold 0 and the
      // warnings tell which.
      p.PriceOptions.push_back(std::move(option));
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Serves both the service instance and each of its sides. Charges are optional on an order item,
// so an empty NRC or MRC gives 0 without a warning, in contrast to the price items of a product.
std::vector<AbilityOrderItem> parseOrderItems(pugi::xml_node parent, Report& report) {
  std::vector<AbilityOrderItem> out;
  for (const auto item : childrenNamed(parent, "OrderItem")) {
    AbilityOrderItem o;
    const std::string name = childText(item, "Name");
    o.Name = trimmed(name);
    o.Action = childText(item, "Action");
    o.NRC =
        decimalOr0(childText(item, "NRC"), report, false, "order_item_nrc", "could not parse NRC for " + name + ": ");
    o.MRC =
        decimalOr0(childText(item, "MRC"), report, false, "order_item_mrc", "could not parse MRC for " + name + ": ");
    o.Parameters = parameterMap(item);
    out.push_back(std::move(o));
  }
  return out;
}

// Free fibre counts are informative: what does not read counts 0, silently.
std::int64_t countOr0(const std::string& text) { return parseInteger(text).value_or(0); }

std::vector<AcceptedNTP> parseAcceptedNTPs(pugi::xml_node list) {
  std::vector<AcceptedNTP> out;
  for (const auto ntp : childrenNamed(list, "AcceptedNTP")) {
    AcceptedNTP n;
    n.NTPType = childText(ntp, "NTPType");
    n.Name = childText(ntp, "Name");
    n.FreeSingleFiber = countOr0(childText(ntp, "FreeSingleFiber"));
    n.FreePair = countOr0(childText(ntp, "FreePair"));
    n.Walkway = childText(ntp, "Walkway");
    // The optional stays unset when there is no Address element, which keeps "no address" apart
    // from an address with empty fields. The point id goes to the NTP record; the PointID inside
    // its address stays empty.
    if (const auto address = childNamed(ntp, "Address")) {
      n.Address = addressOf(address);
      n.PointID = childText(address, "PointID");
    }
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<TWFAcceptedNode> parseAcceptedNodes(pugi::xml_node list) {
  std::vector<TWFAcceptedNode> out;
  for (const auto node : childrenNamed(list, "AcceptedNode")) {
    TWFAcceptedNode n;
    n.Node = childText(node, "Nod");
    n.Suffix = childText(node, "Suffix");
    n.SiteID = childText(node, "SiteID");
    n.FQN = childText(node, "FQN");
    n.Role = childText(node, "Role");
    n.Belonging = childText(node, "Belonging");
    // A node's address sits one level deeper than that of a side or NTP, inside NodAddress.
    if (const auto address = childNamed(childNamed(node, "NodAddress"), "Address")) {
      n.Address = addressOf(address);
      n.PointID = childText(address, "PointID");
    }
    out.push_back(std::move(n));
  }
  return out;
}

AbilitySideDetails parseInstanceSide(pugi::xml_node side, Report& report) {
  AbilitySideDetails d;
  d.Side = childText(side, "Side");
  for (const auto param : childrenNamed(side, "Parameter")) {
    const std::string name = childText(param, "Name");
    std::string value = childText(param, "Value");
    if (name == kConnectionPointParameter) {
      // Copied, not moved, since the value is still needed for the map below. The connection point
      // therefore appears both here and in Parameters.
      d.ConnectionType = value;
    }
    // Assignment through the index replaces an earlier value, so of two parameters with the same
    // name the later one stays.
    d.Parameters[name] = std::move(value);
  }
  d.OrderItems = parseOrderItems(side, report);
  if (const auto address = childNamed(side, "Address")) {
    d.Address = addressOf(address);
    // These three are read only for a side's own address; addressOf leaves them out.
    d.Address->XCoord = childText(address, "XCoordinate");
    d.Address->YCoord = childText(address, "YCoordinate");
    d.Address->PointID = childText(address, "PointID");
  }
  if (const auto info = childNamed(side, "SideInstallInfo")) {
    d.Contacts = contactListOf(childNamed(info, "ContactList"));
  }
  if (const auto node = childNamed(side, "SideNode")) {
    d.Node = childText(node, "Nod");
    d.Suffix = childText(node, "Suffix");
    d.SiteID = childText(node, "SiteID");
    d.FQN = childText(node, "FQN");
  }
  if (const auto ntp = childNamed(side, "SideNTP")) {
    d.NTPType = childText(ntp, "NTPType");
    d.NTPName = childText(ntp, "Name");
  }
  if (const auto list = childNamed(side, "AcceptedNTPList")) {
    d.AcceptedNTPs = parseAcceptedNTPs(list);
  }
  if (const auto list = childNamed(side, "AcceptedNodeList")) {
    d.AcceptedNodes = parseAcceptedNodes(list);
  }
  return d;
}

AbilitySupplierContact supplierContactOf(pugi::xml_node contact) {
  return {
      .Role = childText(contact, "Role"),
      .Name = childText(contact, "Name"),
      .Phone = childText(contact, "Telephone"),
      .Email = childText(contact, "Email"),
  };
}

// Fills report.Data in place and adds warnings but no errors, so once an Ability element is found
// the parse succeeds however incomplete the document is.
void fillPriced(pugi::xml_node ability, Report& report) {
  TWFAbilityResponse& r = report.Data;
  r.Status = attrOf(ability, "AbilityStatus");
  // "Yes" and "YES" both count as available; any other status, including a missing one, does not.
  // Status keeps the spelling received.
  r.IsAvailable = equalsFold(r.Status, "yes");
  r.IssuedDate = childText(ability, "IssuedDateTime");
  const auto buyer = childNamed(ability, "BuyerParty");
  r.BuyerPartyID = attrOf(buyer, "Id");
  r.BuyerPartyName = childText(buyer, "Name");
  const auto supplier = childNamed(ability, "SupplierParty");
  r.SupplierPartyID = attrOf(supplier, "Id");
  r.SupplierPartyName = childText(supplier, "Name");
  if (const auto contact = childNamed(supplier, "Contact")) {
    r.SupplierContact = supplierContactOf(contact);
  }

  // Roles are compared without regard to case. If a role occurs twice the later id replaces the
  // earlier, and other roles are passed over without a warning.
  for (const auto id : childrenNamed(ability, "AbilityId")) {
    const std::string role = core::ToLowerASCII(attrOf(id, "Role"));
    if (role == "buyer") {
      r.BuyerQuoteID = trimmed(ownText(id));
    } else if (role == "supplier") {
      r.SupplierQuoteID = trimmed(ownText(id));
    }
  }

  const auto body = childNamed(ability, "AbilityBody");
  r.BusinessAgreementRef = childText(body, "BusinessAgreementRef");
  const std::string duration = childText(childNamed(childNamed(body, "DeliverySpec"), "DeliveryDateTime"), "Duration");
  if (!duration.empty()) {
    if (const auto days = parseInteger(duration)) {
      r.DeliveryDays = *days;
    } else {
      report.AddWarning("delivery_duration", "could not parse delivery duration: " + duration);
    }
  }

  const auto line = childNamed(ability, "AbilityLine");
  // A line status other than yes only warns; IsAvailable still follows the status of the whole
  // document. A line without a status is accepted quietly.
  if (const std::string status = attrOf(line, "AbilityStatus"); !status.empty() && !equalsFold(status, "yes")) {
    report.AddWarning("ability_line", "AbilityLine status is not 'yes': " + status);
  }
  const auto instance = childNamed(childNamed(line, "ProductUseCaseDetails"), "ServiceInstance");
  r.InstanceID = childText(instance, "InstanceID");
  // Must come after the AbilityId loop, because the QuoteID of the instance is only a fallback for
  // a missing or blank supplier id. Unlike those ids it is not trimmed here.
  if (r.SupplierQuoteID.empty()) {
    r.SupplierQuoteID = childText(instance, "QuoteID");
  }
  r.Products = parseAcceptedProducts(childNamed(instance, "AcceptedProductList"), report);
  r.OrderItems = parseOrderItems(instance, report);
  // Both totals are taken from the document as stated, not added up from order items or price
  // options, so they may differ from such a sum.
  r.TotalNRC = decimalOr0(childText(instance, "OneOffCharge"), report, false, "one_off_charge",
                          "could not parse one-off charge: ");
  r.TotalMRC = decimalOr0(childText(instance, "MonthlyRecurringCharge"), report, false, "monthly_charge",
                          "could not parse monthly charge: ");

  for (const auto side : childrenNamed(instance, "InstanceSide")) {
    AbilitySideDetails details = parseInstanceSide(side, report);
    // Only the comparison uses the upper-case letter: a side "a" is stored as the A side with Side
    // still "a". A second side with the same letter replaces the first, and a side with another
    // letter is dropped with a warning.
    const std::string letter = core::ToUpperASCII(details.Side);
    if (letter == "A") {
      r.ASideDetails = std::move(details);
    } else if (letter == "B") {
      r.BSideDetails = std::move(details);
    } else {
      report.AddWarning("side", "unknown side: " + details.Side);
    }
  }
}

pugi::xml_node acknowledgmentIn(pugi::xml_node body) {
  return childNamed(childNamed(body, "Response"), "AcceptanceAcknowledgment");
}

}  // namespace

backend::ParseResult<TWFAbilityResponse> parseAbilityResponseWithResult(std::string_view body) {
  auto report = backend::NewParseResult<TWFAbilityResponse>();
  pugi::xml_document doc;
  // On failure the report carries this one error and Data keeps its default values.
  if (auto st = readNEBIDocument(body, "Envelope", doc); !st) {
    report.AddError("unmarshal", "failed to parse SOAP envelope: " + st.error().Message());
    return report;
  }
  // There are two nested Body elements, SOAP's outside and NEBI's inside. Names are matched
  // without their prefix, so only the nesting tells them apart.
  const auto soap_body = childNamed(doc.document_element(), "Body");
  const auto nebi_body = childNamed(soap_body, "Body");

  // An acknowledgment directly in the SOAP body wins over one in the NEBI body,
  // and either wins over a priced document in the same answer.
  auto ack = acknowledgmentIn(soap_body);
  // The NEBI body is searched only when the SOAP body has no acknowledgment element at all; one
  // with an empty reference does not lead to a second search.
  if (!ack) {
    ack = acknowledgmentIn(nebi_body);
  }
  if (ack) {
    // An acknowledgment without a reference gives nothing to match a later quote to, so it does
    // not end the parse: control goes on to the Ability element, and to the "type" error if there
    // is none.
    if (std::string reference = childText(ack, "Reference"); !reference.empty()) {
      report.Data.Reference = std::move(reference);
      report.Data.IsPending = true;
      return report;
    }
  }
  if (const auto ability = childNamed(nebi_body, "Ability")) {
    fillPriced(ability, report);
    return report;
  }
  report.AddError("type", "no Ability or AcceptanceAcknowledgment found in response");
  return report;
}

core::Result<TWFAbilityResponse> parseAbilityResponse(std::string_view body) {
  auto report = parseAbilityResponseWithResult(body);
  if (report.HasErrors()) {
    // Each failing path of the parser adds a single error and returns at once, so the first error
    // is the whole reason.
    return core::Fail(backend::NewBackendError("telia", backend::kCodeBackendError, report.Errors.front().Message));
  }
  // Data is a member, which a plain return would copy; the move hands over its strings and vectors
  // instead.
  return std::move(report.Data);
}

}  // namespace korvane::telia
