// Checks of caller text and order arguments, made before any document is built.
#include "internal/backend/telia/request_checks.hpp"

#include <string>
#include <utility>
#include <vector>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/delivery_date.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/xml_text.hpp"

namespace korvane::telia {

// Refuses a request before a document is built from it, returning the first failure found, so the
// order of the lists and steps decides which field the caller hears about. Orders enter through
// checkOrderRequest, which tests the required arguments and the date and then the texts; ability
// requests enter through checkAbilityRequestText. Both text checks end in the shared contact
// check, A side before B side. A text field newly added to a request record is checked only once
// it is also listed here.
core::Error validationError(std::string message) {
  return backend::NewBackendError(std::string(kBackendName), backend::kCodeValidationError, std::move(message));
}

namespace {

// Builds the reported name from side and member, so a bad phone number in an A-side contact is
// named "ASideContacts.Phone". The position of the contact in the list is not part of the name. An
// empty list passes.
core::Status checkContactsText(std::string_view side, const std::vector<AbilityContact>& contacts) {
  for (const auto& c : contacts) {
    // The first entry spells out std::pair to fix the element type, which the bare braces after it
    // convert to. The pairs hold pointers into the contact, so no text is copied.
    for (const auto& [field, value] : {std::pair{"Role", &c.Role},
                                       {"FirstName", &c.FirstName},
                                       {"LastName", &c.LastName},
                                       {"Phone", &c.Phone},
                                       {"AltPhone", &c.AltPhone},
                                       {"Email", &c.Email}}) {
      if (auto st = checkXMLText(std::string(side) + "Contacts." + field, *value); !st) {
        return st;
      }
    }
  }
  return {};
}

// RequestedDeliveryDate is not in this list because checkOrderRequest hands it to
// validateDeliveryDate before coming here.
core::Status checkOrderRequestText(const TWFOrderRequest& r) {
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"QuoteID", &r.QuoteID},
      {"BuyerPartyID", &r.BuyerPartyID},
      {"BuyerPartyName", &r.BuyerPartyName},
      {"ContactID", &r.ContactID},
      {"BusinessAgreementRef", &r.BusinessAgreementRef},
      {"BuyerOrderID", &r.BuyerOrderID},
      {"ASideInstallNotes", &r.ASideInstallNotes},
      {"ASideEndCustomer", &r.ASideEndCustomer},
      {"BSideTrunkID", &r.BSideTrunkID},
      {"BSideFiber", &r.BSideFiber},
      {"BSideInstallNotes", &r.BSideInstallNotes},
      {"InvoiceGroup", &r.InvoiceGroup},
      {"CustomerReference", &r.CustomerReference},
  };
  for (const auto& [field, value] : fields) {
    if (auto st = checkXMLText(field, *value); !st) {
      return st;
    }
  }
  if (auto st = checkContactsText("ASide", r.ASideContacts); !st) {
    return st;
  }
  return checkContactsText("BSide", r.BSideContacts);
}

}  // namespace

core::Status checkAbilityRequestText(const TWFAbilityRequest& r) {
  // The dotted names below, such as "ASideAddress.Street", give the path of a nested field so that
  // the error tells it apart from the request's own fields.
  const AbilityAddress& a = r.ASideAddress;
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"BuyerPartyID", &r.BuyerPartyID},
      {"BuyerPartyName", &r.BuyerPartyName},
      {"ContactID", &r.ContactID},
      {"BusinessAgreementRef", &r.BusinessAgreementRef},
      {"CustomerRef", &r.CustomerRef},
      {"ProductName", &r.ProductName},
      {"SelectedOffer", &r.SelectedOffer},
      {"ServicePackage", &r.ServicePackage},
      {"TechInvestigationEmail", &r.TechInvestigationEmail},
      {"ASideAddress.Street", &a.Street},
      {"ASideAddress.Number", &a.Number},
      {"ASideAddress.Entrance", &a.Entrance},
      {"ASideAddress.PostalCode", &a.PostalCode},
      {"ASideAddress.City", &a.City},
      {"ASideAddress.XCoord", &a.XCoord},
      {"ASideAddress.YCoord", &a.YCoord},
      {"ASideAddress.PointID", &a.PointID},
      {"ASideInstallNotes", &r.ASideInstallNotes},
      {"ASideEndCustomer", &r.ASideEndCustomer},
      {"ASideConnectionCable", &r.ASideConnectionCable},
      {"ASideNTPName", &r.ASideNTPName},
      {"BSideNode", &r.BSideNode},
      {"BSideSuffix", &r.BSideSuffix},
      {"BSideFQN", &r.BSideFQN},
      {"BSideInstallNotes", &r.BSideInstallNotes},
  };
  for (const auto& [field, value] : fields) {
    if (auto st = checkXMLText(field, *value); !st) {
      return st;
    }
  }
  // The contact is optional; its members may be reached through p only after this test, and an
  // absent one has no text to check.
  if (const auto& p = r.PreNotifyContact) {
    for (const auto& [field, value] : {std::pair{"PreNotifyContact.Name", &p->Name},
                                       {"PreNotifyContact.Email", &p->Email},
                                       {"PreNotifyContact.Phone", &p->Phone}}) {
      if (auto st = checkXMLText(field, *value); !st) {
        return st;
      }
    }
  }
  if (auto st = checkContactsText("ASide", r.ASideContacts); !st) {
    return st;
  }
  return checkContactsText("BSide", r.BSideContacts);
}

// With both QuoteID and BusinessAgreementRef empty, only the QuoteID error is returned. The
// current time comes in as an argument, so the date check is made against the caller's clock
// reading.
core::Status checkOrderRequest(const TWFOrderRequest& req, ZonedInstant now) {
  if (req.QuoteID.empty()) {
    return core::Fail(validationError("QuoteID is required"));
  }
  if (req.BusinessAgreementRef.empty()) {
    return core::Fail(validationError("BusinessAgreementRef is required"));
  }
  // Only the message of the date error is kept. Wrapping it again gives it the same backend name
  // and code as the two refusals above.
  if (auto st = validateDeliveryDate(req.RequestedDeliveryDate, now); !st) {
    return core::Fail(validationError(st.error().Message()));
  }
  return checkOrderRequestText(req);
}

}  // namespace korvane::telia
