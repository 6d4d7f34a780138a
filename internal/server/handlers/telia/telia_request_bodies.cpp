/*
 * Turns the raw JSON bodies of the Telia endpoints into typed structs, and those structs into the
 * request records the Telia client takes. The Body specializations pair JSON member names with
 * struct fields, and decodeBody reads through them. A handler decodes first, checks the required
 * members itself, then calls ToAbilityRequest or ToOrderRequest, which add the configured buyer
 * identity. For an order, ParseDeliveryDate runs in between, because ToOrderRequest takes an
 * already parsed instant. Nothing is kept between calls.
 */
#include "internal/server/handlers/telia/telia_request_bodies.hpp"

#include <chrono>

#include <fmt/format.h>

#include "internal/server/handlers/request_body.hpp"

namespace korvane::handlers {

// The specializations stand before the Decode functions because C++ wants an explicit
// specialization declared before the first use that would instantiate it. The quoted names are the
// wire contract: after a rename, the old member counts as unknown and is silently ignored.
template <>
struct Body<abilityContactBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("role", r.Role);
    v("first_name", r.FirstName);
    v("last_name", r.LastName);
    v("phone", r.Phone);
    v("alt_phone", r.AltPhone);
    v("email", r.Email);
    v("is_preferred", r.IsPreferred);
  }
};

template <>
struct Body<abilityAddressBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("street", r.Street);
    v("number", r.Number);
    v("entrance", r.Entrance);
    v("city", r.City);
    v("postal_code", r.PostalCode);
    v("point_id", r.PointID);
  }
};

// Address and the elements of Contacts are structs with mappings of their own above, so a member
// added there needs no change here.
template <>
struct Body<abilityRequestBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("address", r.Address);
    v("business_agreement", r.BusinessAgreement);
    v("customer_ref", r.CustomerRef);
    v("product_name", r.ProductName);
    v("selected_offer", r.SelectedOffer);
    v("service_package", r.ServicePackage);
    v("bside_node", r.BSideNode);
    v("contacts", r.Contacts);
    v("tech_investigation_email", r.TechInvestigationEmail);
  }
};

// Contacts of both sides share the Ability contact mapping, so a change to it reaches both
// endpoints. The delivery date stays text at this stage, which lets PlaceOrder answer a malformed
// one with its own message.
template <>
struct Body<orderRequestBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("quote_id", r.QuoteID);
    v("business_agreement", r.BusinessAgreement);
    v("buyer_order_id", r.BuyerOrderID);
    v("requested_delivery_date", r.RequestedDeliveryDate);
    v("a_side_contacts", r.ASideContacts);
    v("a_side_install_notes", r.ASideInstallNotes);
    v("a_side_end_customer", r.ASideEndCustomer);
    v("b_side_trunk_id", r.BSideTrunkID);
    v("b_side_fiber", r.BSideFiber);
    v("b_side_contacts", r.BSideContacts);
    v("b_side_install_notes", r.BSideInstallNotes);
    v("invoice_group", r.InvoiceGroup);
    v("customer_reference", r.CustomerReference);
  }
};

template <>
struct Body<cancelRequestBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("buyer_order_id", r.BuyerOrderID);
    v("reason", r.Reason);
  }
};

namespace {

// The braces fill AbilityContact by position, so this order must follow its member order; most
// values are strings, and a swap could compile unnoticed.
std::vector<telia::AbilityContact> toContacts(const std::vector<abilityContactBody>& in) {
  std::vector<telia::AbilityContact> out;
  out.reserve(in.size());
  for (const auto& c : in) {
    out.push_back({c.Role, c.FirstName, c.LastName, c.Phone, c.AltPhone, c.Email, c.IsPreferred});
  }
  return out;
}

// Only an empty string counts as not given, so a missing member, null and "" all take the
// fallback, while a single space is kept.
std::string orDefault(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// Does no bounds check: the caller must know that from + n lies within the text. Signs, spaces and
// non-ASCII digits fail.
bool allDigitsAt(std::string_view s, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Expects digits already checked by allDigitsAt. "2025" builds up as 2, 20, 202, 2025; with at
// most four digits per call the int cannot overflow.
int number(std::string_view s, std::size_t from, std::size_t n) {
  int v = 0;
  for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

// Success says nothing about required members: a body without business_agreement decodes to an
// empty string, and AbilityCheck refuses it afterwards.
core::Result<abilityRequestBody> DecodeAbilityRequestBody(std::string_view body) {
  return decodeBody<abilityRequestBody>(body);
}
core::Result<orderRequestBody> DecodeOrderRequestBody(std::string_view body) {
  return decodeBody<orderRequestBody>(body);
}
core::Result<cancelRequestBody> DecodeCancelRequestBody(std::string_view body) {
  return decodeBody<cancelRequestBody>(body);
}

// Buyer party, name and contact come from the identity alone; the body has no members for them, so
// a caller cannot order under another buyer.
telia::TWFAbilityRequest ToAbilityRequest(const abilityRequestBody& body, const TeliaIdentity& id) {
  telia::TWFAbilityRequest req;
  req.BuyerPartyID = id.BuyerPartyID;
  req.BuyerPartyName = id.BuyerName;
  req.ContactID = id.ContactID;
  req.BusinessAgreementRef = body.BusinessAgreement;
  req.CustomerRef = body.CustomerRef;
  req.ProductName = orDefault(body.ProductName, kDefaultProductName);
  req.SelectedOffer = orDefault(body.SelectedOffer, kDefaultSelectedOffer);
  req.ServicePackage = orDefault(body.ServicePackage, kDefaultServicePackage);
  req.TechInvestigationEmail = body.TechInvestigationEmail;
  req.ASideAddress.Street = body.Address.Street;
  req.ASideAddress.Number = body.Address.Number;
  req.ASideAddress.Entrance = body.Address.Entrance;
  req.ASideAddress.City = body.Address.City;
  req.ASideAddress.PostalCode = body.Address.PostalCode;
  req.ASideAddress.PointID = body.Address.PointID;
  req.BSideNode = body.BSideNode;
  req.ASideContacts = toContacts(body.Contacts);
  return req;
}

core::Result<telia::ZonedInstant> ParseDeliveryDate(std::string_view text) {
  const auto refuse = [&text] { return core::Fail(core::Error(fmt::format("not a YYYY-MM-DD date: {}", text))); };
  // The length test must come first: it keeps the fixed indexes inside the text. "2025-3-01" has
  // nine characters and stops there.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !allDigitsAt(text, 0, 4) || !allDigitsAt(text, 5, 2) ||
      !allDigitsAt(text, 8, 2)) {
    return refuse();
  }
  const std::chrono::year_month_day ymd{std::chrono::year(number(text, 0, 4)),
                                        std::chrono::month(static_cast<unsigned>(number(text, 5, 2))),
                                        std::chrono::day(static_cast<unsigned>(number(text, 8, 2)))};
  // Digits alone do not make a date: 2025-02-30 and month 13 are refused here, while 2024-02-29
  // passes.
  if (!ymd.ok()) {
    return refuse();
  }
  // Nanosecond time points reach only from 1678 to 2262.
  if (ymd.year() < std::chrono::year(1678) || ymd.year() > std::chrono::year(2261)) {
    // The limits are whole years, so 2262-01-01 is refused although nanoseconds still reach it.
    return refuse();
  }
  return telia::ZonedInstant{std::chrono::sys_days(ymd), nullptr};
}

// Takes the date from `delivery` and does not read the body's text again, so the caller must have
// parsed it.
telia::TWFOrderRequest ToOrderRequest(const orderRequestBody& body, const TeliaIdentity& id,
                                      telia::ZonedInstant delivery) {
  telia::TWFOrderRequest req;
  req.QuoteID = body.QuoteID;
  req.BuyerPartyID = id.BuyerPartyID;
  req.BuyerPartyName = id.BuyerName;
  req.ContactID = id.ContactID;
  req.BusinessAgreementRef = body.BusinessAgreement;
  req.BuyerOrderID = body.BuyerOrderID;
  req.RequestedDeliveryDate = delivery;
  req.ASideInstallNotes = body.ASideInstallNotes;
  req.ASideEndCustomer = body.ASideEndCustomer;
  req.ASideContacts = toContacts(body.ASideContacts);
  req.BSideTrunkID = body.BSideTrunkID;
  req.BSideFiber = body.BSideFiber;
  req.BSideContacts = toContacts(body.BSideContacts);
  req.BSideInstallNotes = body.BSideInstallNotes;
  req.InvoiceGroup = body.InvoiceGroup;
  req.CustomerReference = body.CustomerReference;
  return req;
}

}  // namespace korvane::handlers
