#pragma once
// The JSON request bodies of the Telia endpoints, how they are read, and how they
// become the Ability and order requests sent to Telia.
//
// Reading: unknown members are ignored, a missing member or null leaves the zero
// value, and a member of another JSON type, or a body that is not one JSON object,
// fails with a message naming the member. Invalid UTF-8 is replaced by U+FFFD
// first, so caller text alone never fails a request.

#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/telia/ability_records.hpp"
#include "internal/backend/telia/order_records.hpp"
#include "internal/core/error.hpp"
#include "internal/server/handlers/telia_identity.hpp"

namespace korvane::handlers {

struct abilityContactBody {
  std::string Role;          // role
  std::string FirstName;     // first_name
  std::string LastName;      // last_name
  std::string Phone;         // phone
  std::string AltPhone;      // alt_phone
  std::string Email;         // email
  bool IsPreferred = false;  // is_preferred
};

struct abilityAddressBody {
  std::string Street;      // street, required
  std::string Number;      // number
  std::string Entrance;    // entrance
  std::string City;        // city, required
  std::string PostalCode;  // postal_code
  std::string PointID;     // point_id
};

struct abilityRequestBody {
  abilityAddressBody Address;                // address
  std::string BusinessAgreement;             // business_agreement, required
  std::string CustomerRef;                   // customer_ref
  std::string ProductName;                   // product_name
  std::string SelectedOffer;                 // selected_offer
  std::string ServicePackage;                // service_package
  std::string BSideNode;                     // bside_node
  std::vector<abilityContactBody> Contacts;  // contacts
  std::string TechInvestigationEmail;        // tech_investigation_email
};

struct orderRequestBody {
  std::string QuoteID;                            // quote_id, required
  std::string BusinessAgreement;                  // business_agreement, required
  std::string BuyerOrderID;                       // buyer_order_id
  std::string RequestedDeliveryDate;              // requested_delivery_date, YYYY-MM-DD
  std::vector<abilityContactBody> ASideContacts;  // a_side_contacts
  std::string ASideInstallNotes;                  // a_side_install_notes
  std::string ASideEndCustomer;                   // a_side_end_customer
  std::string BSideTrunkID;                       // b_side_trunk_id
  std::string BSideFiber;                         // b_side_fiber
  std::vector<abilityContactBody> BSideContacts;  // b_side_contacts
  std::string BSideInstallNotes;                  // b_side_install_notes
  std::string InvoiceGroup;                       // invoice_group
  std::string CustomerReference;                  // customer_reference
};

struct cancelRequestBody {
  std::string BuyerOrderID;  // buyer_order_id
  std::string Reason;        // reason
};

[[nodiscard]] core::Result<abilityRequestBody> DecodeAbilityRequestBody(std::string_view body);
[[nodiscard]] core::Result<orderRequestBody> DecodeOrderRequestBody(std::string_view body);
[[nodiscard]] core::Result<cancelRequestBody> DecodeCancelRequestBody(std::string_view body);

// Defaults of an Ability request that names no product, offer or service package.
inline constexpr std::string_view kDefaultProductName = "Telia Wholesale Fiber";
inline constexpr std::string_view kDefaultSelectedOffer = "Multi User";
inline constexpr std::string_view kDefaultServicePackage = "SERVICEPAKET_2";

telia::TWFAbilityRequest ToAbilityRequest(const abilityRequestBody& body, const TeliaIdentity& id);

// A date written exactly as four, two and two digits with hyphens that names a
// real calendar day, as midnight UTC. Refused as well: a day the system's time
// type cannot hold (before 1678 or after 2261).
[[nodiscard]] core::Result<telia::ZonedInstant> ParseDeliveryDate(std::string_view text);

// The order request; `delivery` is the parsed requested date (zero when none).
telia::TWFOrderRequest ToOrderRequest(const orderRequestBody& body, const TeliaIdentity& id,
                                      telia::ZonedInstant delivery);

}  // namespace korvane::handlers
