#pragma once
// The records of Telia orders: what a caller asks for (TWFOrderRequest) and what
// Telia's order documents say about an order (TWFOrderResponse). A
// TWFOrderResponse is what the system keeps of an order: its JSON form
// (response_json.hpp) is returned by the API and stored with the order and its events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/telia/ability_records.hpp"
#include "internal/backend/telia/zoned_instant.hpp"

namespace korvane::telia {

// The six order states of the system; mapOrderStatus gives one of them. A value
// read back from stored JSON is kept as it stands.
using OrderStatus = std::string;
inline constexpr std::string_view kOrderStatusAcknowledged = "Acknowledged";
inline constexpr std::string_view kOrderStatusSubmitted = "Submitted";
inline constexpr std::string_view kOrderStatusInProgress = "InProgress";
inline constexpr std::string_view kOrderStatusComplete = "Complete";
inline constexpr std::string_view kOrderStatusFailed = "Failed";
inline constexpr std::string_view kOrderStatusCancelled = "Cancelled";

// One order as a caller asks for it; the client never changes it.
struct TWFOrderRequest {
  std::string QuoteID;  // required
  std::string BuyerPartyID;
  std::string BuyerPartyName;
  std::string ContactID;
  std::string BusinessAgreementRef;  // required
  std::string BuyerOrderID;          // empty: generated
  // The zero instant: no date requested (the document then carries a default).
  ZonedInstant RequestedDeliveryDate;
  std::string ASideInstallNotes;
  std::string ASideEndCustomer;
  std::vector<AbilityContact> ASideContacts;
  std::string BSideTrunkID;
  std::string BSideFiber;
  std::vector<AbilityContact> BSideContacts;
  std::string BSideInstallNotes;
  std::string InvoiceGroup;
  std::string CustomerReference;

  bool operator==(const TWFOrderRequest&) const = default;
};

struct OrderContact {
  std::string Role;
  std::string Name;
  std::string Phone;
  std::string Email;

  bool operator==(const OrderContact&) const = default;
};

struct OrderFlowStep {
  std::int64_t Number = 0;
  std::string Description;
  std::int64_t Status = 0;
  std::string StepBarText;
  std::string StepCircleText;

  bool operator==(const OrderFlowStep&) const = default;
};

struct OrderFlowEvent {
  std::string Type;
  std::string Subject;
  std::string EventDate;
  std::string EventNote;

  bool operator==(const OrderFlowEvent&) const = default;
};

struct OrderFlow {
  std::vector<OrderFlowStep> Steps;
  std::vector<OrderFlowEvent> Events;

  bool operator==(const OrderFlow&) const = default;
};

struct ProductElement {
  std::string Name;
  std::string Action;
  std::string CreateDate;
  double NRC = 0;
  double MRC = 0;
  ParameterMap Parameters;

  bool operator==(const ProductElement&) const = default;
};

struct OrderNode {
  std::string Node;
  std::string Suffix;
  std::string SiteID;
  std::string FQN;

  bool operator==(const OrderNode&) const = default;
};

struct OrderNTP {
  std::string NTPType;
  std::string Name;
  std::string Walkway;
  std::string PointID;
  std::string FiberNumber;

  bool operator==(const OrderNTP&) const = default;
};

struct OrderSideDetails {
  std::string Side;
  std::string Status;
  std::optional<AbilityAddress> Address;
  std::vector<AbilityContact> Contacts;
  std::optional<OrderNode> Node;
  std::optional<OrderNTP> NTP;
  std::vector<ProductElement> ProductElements;
  ParameterMap Parameters;

  bool operator==(const OrderSideDetails&) const = default;
};

// What one OrderResponse, OrderStatus or ExecutionStatus document says about an
// order. Dates are Telia's text, neither parsed nor reformatted.
struct TWFOrderResponse {
  std::string SupplierOrderID;
  std::string BuyerOrderID;
  std::string InstanceID;
  OrderStatus Status;
  std::string StatusReason;
  std::string StatusChangeDate;
  std::string BuyerPartyID;
  std::string BuyerPartyName;
  std::string SupplierPartyID;
  std::string SupplierPartyName;
  std::vector<OrderContact> SupplierContacts;
  std::string BusinessAgreementRef;
  std::string OfferRef;
  std::string ExpectedDeliveryDate;
  std::string ActualDeliveryDate;
  std::optional<telia::OrderFlow> OrderFlow;
  std::vector<ProductElement> ProductElements;
  std::optional<OrderSideDetails> ASideDetails;
  std::optional<OrderSideDetails> BSideDetails;
  // SEK; always finite (an unreadable or non-finite charge is 0).
  double TotalNRC = 0;
  double TotalMRC = 0;

  bool operator==(const TWFOrderResponse&) const = default;
};

}  // namespace korvane::telia
