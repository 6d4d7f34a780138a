// The Ability request document, element by element in Telia's order.
#include "internal/backend/telia/ability_request.hpp"

#include <chrono>

#include <fmt/format.h>

#include "internal/backend/telia/nebi_names.hpp"

namespace korvane::telia {
namespace {

constexpr std::string_view kPreNotifyItem = "Föranmälan av besök av tekniker";
// Replaces a DaysBefore of 0, so 0 cannot be used to ask for notice on the delivery day itself.
constexpr std::int64_t kDefaultPreNotifyDays = 3;

// Writes an item of just a name and an action, for the service package and the connection cable.
// The name is not tested here; both callers skip the call when it is empty.
void appendNewOrderItem(std::string& out, std::string_view name) {
  appendOpen(out, "OrderItem");
  appendElement(out, "Name", name);
  appendElement(out, "Action", "New");
  appendClose(out, "OrderItem");
}

void appendPreNotifyOrderItem(std::string& out, const AbilityPreNotifyContact& contact) {
  // Only 0 counts as not given: 0 is sent as "3", while 5 is sent as "5".
  const std::int64_t days = contact.DaysBefore == 0 ? kDefaultPreNotifyDays : contact.DaysBefore;
  appendOpen(out, "OrderItem");
  appendElement(out, "Name", kPreNotifyItem);
  appendParameter(out, "Name", contact.Name);
  appendParameter(out, "EmailAddress", contact.Email);
  appendParameter(out, "PhoneNumber", contact.Phone);
  appendParameter(out, "DaysBeforeDeliveryForPreNotification", std::to_string(days));
  appendElement(out, "Action", "New");
  appendClose(out, "OrderItem");
}

// Every field but Staircase, Floor and ApartmentNo, each written even when empty.
void appendAddress(std::string& out, const AbilityAddress& address) {
  appendOpen(out, "Address");
  appendElement(out, "StreetAddress", address.Street);
  appendElement(out, "BuildingNumber", address.Number);
  appendElement(out, "PostalCode", address.PostalCode);
  appendElement(out, "Entrance", address.Entrance);
  // The city travels as PostalAddress; the reply parser reads it back from the element of the same
  // name.
  appendElement(out, "PostalAddress", address.City);
  appendElement(out, "XCoordinate", address.XCoord);
  appendElement(out, "YCoordinate", address.YCoord);
  appendElement(out, "PointID", address.PointID);
  appendClose(out, "Address");
}

// Every request gets an A side, even one with an empty address. Each call appends straight to
// `out`, so the order of the calls is the order of the elements in the document.
void appendASide(std::string& out, const TWFAbilityRequest& req) {
  appendOpen(out, "InstanceSide");
  appendElement(out, "Side", "A");
  // Presence of the optional decides, not its content: a contact with empty texts still produces
  // the item.
  if (req.PreNotifyContact) {
    appendPreNotifyOrderItem(out, *req.PreNotifyContact);
  }
  if (!req.ASideConnectionCable.empty()) {
    appendNewOrderItem(out, req.ASideConnectionCable);
  }
  appendSideInstallInfo(out, req.ASideInstallNotes, req.ASideEndCustomer, req.ASideContacts);
  appendAddress(out, req.ASideAddress);
  appendOpen(out, "SideNTP");
  appendElement(out, "Name", req.ASideNTPName);
  appendClose(out, "SideNTP");
  appendClose(out, "InstanceSide");
}

void appendBSide(std::string& out, const TWFAbilityRequest& req) {
  // The node alone decides. With an empty BSideNode, a suffix, FQN, contacts or notes given for
  // the B side are left out without any error.
  if (req.BSideNode.empty()) {
    return;
  }
  appendOpen(out, "InstanceSide");
  appendElement(out, "Side", "B");
  // Contacts or notes alone are enough to write the block. The empty argument is the end customer,
  // which a request holds only for its A side.
  if (!req.BSideContacts.empty() || !req.BSideInstallNotes.empty()) {
    appendSideInstallInfo(out, req.BSideInstallNotes, {}, req.BSideContacts);
  }
  appendOpen(out, "SideNode");
  appendElement(out, "Nod", req.BSideNode);
  appendElement(out, "Suffix", req.BSideSuffix);
  appendElement(out, "FQN", req.BSideFQN);
  appendClose(out, "SideNode");
  appendClose(out, "InstanceSide");
}

// Takes offer and product already resolved, because the request fields may be empty. The package
// is read from the request directly, and an empty one writes no order item.
void appendServiceInstance(std::string& out, const TWFAbilityRequest& req, std::string_view offer,
                           std::string_view product) {
  appendOpen(out, "pebi:ServiceInstance", {{"xmlns:pebi", kPebiNS}, {"xmlns:xsi", kXMLSchemaInstanceNS}});
  appendElement(out, "ProductName", product);
  appendElement(out, "SelectedOffer", offer);
  appendElementIfSet(out, "TechnicalInvestigationMailRecipient", req.TechInvestigationEmail);
  if (!req.ServicePackage.empty()) {
    appendNewOrderItem(out, req.ServicePackage);
  }
  appendASide(out, req);
  appendBSide(out, req);
  appendClose(out, "pebi:ServiceInstance");
}

}  // namespace

std::string buildAbilityRequestBody(const TWFAbilityRequest& req, const BuyerDefaults& buyer, core::TimePoint now) {
  // The time is rounded down to whole milliseconds: 1700000000.123456 seconds after the epoch
  // gives "REF-1700000000123". A reference given by the caller is used unchanged.
  const std::string customer_ref =
      req.CustomerRef.empty()
          ? fmt::format("REF-{}", std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count())
          : req.CustomerRef;
  // Resolved once because the document names the product twice, as the Id of ProductUseCaseDetails
  // and as ProductName, and the two have to agree.
  const std::string_view product = orDefault(req.ProductName, kDefaultAbilityProduct);

  std::string out;
  // A starting size that saves regrowth while appending, not a limit; a longer document still
  // fits.
  out.reserve(4096);
  appendOpen(
      out, "bd:AbilityRequest",
      {{"xmlns:bd", kAbilityRequest7NS}, {"xmlns:xsi", kXMLSchemaInstanceNS}, {"BusinessDocumentVersion", "7.0"}});

  // Each buyer value falls back on its own. A request with its own party id but no name is sent
  // with that id and the client's default name.
  appendOpen(out, "bd:BuyerParty", {{"Id", orDefault(req.BuyerPartyID, buyer.AccountID)}});
  appendElement(out, "bd:Name", orDefault(req.BuyerPartyName, buyer.BuyerName));
  appendElement(out, "bd:Contact", {}, {{"Id", orDefault(req.ContactID, buyer.ContactID)}});
  appendClose(out, "bd:BuyerParty");

  appendOpen(out, "bd:SupplierParty", {{"Id", kSupplierPartyID}});
  appendElement(out, "bd:Name", kSupplierPartyName);
  appendClose(out, "bd:SupplierParty");

  appendElement(out, "bd:AbilityId", customer_ref, {{"Role", "buyer"}});

  appendOpen(out, "bd:AbilityBody");
  appendElement(out, "bd:BusinessAgreementRef", req.BusinessAgreementRef, {{"Role", "buyer"}});
  appendOpen(out, "bd:DeliverySpec",
             {{"IsExecutedNotificationRequired", "false"},
              {"IsExecutionStatusNotificationRequired", "false"},
              {"IsOtherDeliveryTimeAllowed", "true"},
              {"IsPartialShipmentAllowed", "true"}});
  appendOpen(out, "bd:DeliveryDateTime", {{"DeliveryDateTimeType", "end"}, {"Type", "min"}});
  // Written without a value, so the document asks for no particular delivery date.
  appendElement(out, "bd:DateTime1", {});
  appendClose(out, "bd:DeliveryDateTime");
  appendClose(out, "bd:DeliverySpec");
  appendClose(out, "bd:AbilityBody");

  appendOpen(out, "bd:AbilityRequestLine", {{"Number", "1"}});
  appendOpen(out, "bd:ProductUseCaseDetails", {{"Id", product}});
  appendServiceInstance(out, req, orDefault(req.SelectedOffer, kDefaultAbilityOffer), product);
  appendClose(out, "bd:ProductUseCaseDetails");
  appendClose(out, "bd:AbilityRequestLine");

  appendClose(out, "bd:AbilityRequest");
  return out;
}

std::string buildAbilityRequest(const TWFAbilityRequest& req, const BuyerDefaults& buyer,
                                const HeaderSettings& settings, const HeaderStamp& stamp, core::TimePoint now) {
  // Only the body sees `now`; the header is made from `settings` and `stamp`, so the caller has to
  // supply both from the same moment if they should match.
  return buildBusinessEnvelope(buildAbilityHeader(settings, stamp), buildAbilityRequestBody(req, buyer, now));
}

}  // namespace korvane::telia
