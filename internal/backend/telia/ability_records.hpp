#pragma once
// The records of an Ability exchange: what a caller asks Telia (TWFAbilityRequest)
// and what Telia answers (TWFAbilityResponse, either a pending reference or a priced
// quote). The address and contact records are shared with the order records.
//
// A TWFAbilityResponse is stored whole as JSON with the quote and read back; its
// JSON form is in response_json.hpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::telia {

// Name-to-value parameters of an order item or side; empty means absent (a
// repeated name keeps its last value).
using ParameterMap = std::map<std::string, std::string>;

struct AbilityAddress {
  std::string Street;
  std::string Number;
  std::string Entrance;
  std::string Staircase;
  std::string Floor;
  std::string ApartmentNo;
  std::string PostalCode;
  std::string City;
  std::string XCoord;
  std::string YCoord;
  std::string PointID;

  bool operator==(const AbilityAddress&) const = default;
};

struct AbilityContact {
  std::string Role;
  std::string FirstName;
  std::string LastName;
  std::string Phone;
  std::string AltPhone;
  std::string Email;
  bool IsPreferred = false;

  bool operator==(const AbilityContact&) const = default;
};

// Who the technician's visit is announced to, and how many days before delivery
// (0 means 3).
struct AbilityPreNotifyContact {
  std::string Name;
  std::string Email;
  std::string Phone;
  std::int64_t DaysBefore = 0;

  bool operator==(const AbilityPreNotifyContact&) const = default;
};

// One Ability request as a caller fills it. An empty text counts as not given;
// the document builder supplies the defaults.
struct TWFAbilityRequest {
  std::string BuyerPartyID;
  std::string BuyerPartyName;
  std::string ContactID;
  std::string BusinessAgreementRef;
  std::string CustomerRef;
  std::string ProductName;
  std::string SelectedOffer;
  std::string ServicePackage;
  std::string TechInvestigationEmail;
  // Staircase, Floor and ApartmentNo are not sent.
  AbilityAddress ASideAddress;
  std::vector<AbilityContact> ASideContacts;
  std::string ASideInstallNotes;
  std::string ASideEndCustomer;
  std::string ASideConnectionCable;
  std::string ASideNTPName;
  std::optional<AbilityPreNotifyContact> PreNotifyContact;
  // Without a node there is no B side at all.
  std::string BSideNode;
  std::string BSideSuffix;
  std::string BSideFQN;
  std::vector<AbilityContact> BSideContacts;
  std::string BSideInstallNotes;

  bool operator==(const TWFAbilityRequest&) const = default;
};

struct AbilityPriceOption {
  std::int64_t Years = 0;  // binding time
  std::string AgreementNumber;
  double NRC = 0;
  double MRC = 0;

  bool operator==(const AbilityPriceOption&) const = default;
};

struct TWFAcceptedProduct {
  std::string Name;
  std::int64_t DeliveryDays = 0;
  bool RequiresTechInvestigation = false;
  std::vector<AbilityPriceOption> PriceOptions;

  bool operator==(const TWFAcceptedProduct&) const = default;
};

struct AbilityOrderItem {
  std::string Name;
  std::string Action;
  double NRC = 0;
  double MRC = 0;
  ParameterMap Parameters;

  bool operator==(const AbilityOrderItem&) const = default;
};

struct AcceptedNTP {
  std::string NTPType;
  std::string Name;
  std::int64_t FreeSingleFiber = 0;
  std::int64_t FreePair = 0;
  std::string Walkway;
  std::optional<AbilityAddress> Address;
  std::string PointID;

  bool operator==(const AcceptedNTP&) const = default;
};

struct TWFAcceptedNode {
  std::string Node;
  std::string Suffix;
  std::string SiteID;
  std::string FQN;
  std::string Role;
  std::string Belonging;
  std::string PointID;
  std::optional<AbilityAddress> Address;

  bool operator==(const TWFAcceptedNode&) const = default;
};

struct AbilitySideDetails {
  std::string Side;            // as received
  std::string ConnectionType;  // the side parameter "Anslutningspunkt"
  std::optional<AbilityAddress> Address;
  std::vector<AbilityContact> Contacts;
  std::vector<AbilityOrderItem> OrderItems;
  ParameterMap Parameters;
  std::string Node;
  std::string Suffix;
  std::string SiteID;
  std::string FQN;
  std::string NTPType;
  std::string NTPName;
  std::vector<AcceptedNTP> AcceptedNTPs;
  std::vector<TWFAcceptedNode> AcceptedNodes;

  bool operator==(const AbilitySideDetails&) const = default;
};

struct AbilitySupplierContact {
  std::string Role;
  std::string Name;
  std::string Phone;
  std::string Email;

  bool operator==(const AbilitySupplierContact&) const = default;
};

// Telia's answer to an Ability request. A pending answer carries only Reference
// and IsPending; a priced one everything else.
struct TWFAbilityResponse {
  std::string Reference;
  bool IsPending = false;
  std::string Status;  // as received
  bool IsAvailable = false;
  std::string IssuedDate;
  std::string SupplierQuoteID;
  std::string BuyerQuoteID;
  std::string InstanceID;
  std::string BuyerPartyID;
  std::string BuyerPartyName;
  std::string SupplierPartyID;
  std::string SupplierPartyName;
  std::optional<AbilitySupplierContact> SupplierContact;
  std::string BusinessAgreementRef;
  std::int64_t DeliveryDays = 0;
  std::vector<TWFAcceptedProduct> Products;
  std::vector<AbilityOrderItem> OrderItems;
  // SEK; always finite (an unreadable or non-finite charge is 0).
  double TotalNRC = 0;
  double TotalMRC = 0;
  std::optional<AbilitySideDetails> ASideDetails;
  std::optional<AbilitySideDetails> BSideDetails;

  bool operator==(const TWFAbilityResponse&) const = default;
};

}  // namespace korvane::telia
