#pragma once
// Telia orders, order events and Ability quotes as the API and the pricing engine
// see them; the Telia stores fill them from their table rows.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/time_format.hpp"

namespace korvane::models {

struct TeliaOrderInfo {
  std::string SupplierOrderID;
  std::string BuyerOrderID;
  std::string SupplierQuoteID;
  std::string InstanceID;
  std::string Status;
  std::string StatusReason;
  std::optional<core::TimePoint> StatusChangedAt;
  std::string BusinessAgreementRef;
  std::string ProductName;
  std::string AddressSummary;
  // One-time and monthly charges in SEK; 0 when the order carries none.
  double TotalNRC = 0;
  double TotalMRC = 0;
  // As Telia wrote them: text, not timestamps.
  std::string ExpectedDeliveryDate;
  std::string ActualDeliveryDate;
  core::TimePoint CreatedAt = core::kZeroTime;
  core::TimePoint UpdatedAt = core::kZeroTime;

  bool operator==(const TeliaOrderInfo&) const = default;
};

// The API's view of one order event (the entity of the same name is another type).
struct TeliaOrderEvent {
  std::string SupplierOrderID;
  std::string EventType;
  std::string Status;
  std::string StatusReason;
  std::string MessageID;
  core::TimePoint ReceivedAt = core::kZeroTime;

  bool operator==(const TeliaOrderEvent&) const = default;
};

struct TeliaAbilityQuoteInfo {
  std::string Reference;
  std::string BuyerReference;
  std::string Status;
  std::string Street;
  std::string Number;
  std::string City;
  std::string PointID;
  std::string BusinessAgreement;
  std::string SelectedOffer;
  std::string ServicePackage;
  std::string BSideNode;
  std::string SupplierQuoteID;
  std::string InstanceID;
  bool IsAvailable = false;
  // Absent when the reply carried none; a present 0 is a real price of 0.
  std::optional<double> TotalNRC;
  std::optional<double> TotalMRC;
  std::optional<std::int64_t> DeliveryDays;
  core::TimePoint RequestedAt = core::kZeroTime;
  std::optional<core::TimePoint> RespondedAt;
  core::TimePoint CreatedAt = core::kZeroTime;
  core::TimePoint UpdatedAt = core::kZeroTime;

  bool operator==(const TeliaAbilityQuoteInfo&) const = default;
};

}  // namespace korvane::models
