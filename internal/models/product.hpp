#pragma once
// A supplier product and its prices.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/models/organization.hpp"
#include "internal/models/string_types.hpp"

namespace korvane::models {

// One-time and installation fees are whole currency units; the monthly fee may
// have decimals.
struct Pricing {
  std::int64_t OneTime = 0;
  double Monthly = 0;
  std::int64_t Installation = 0;
  std::string Currency;

  bool operator==(const Pricing&) const = default;
};

struct Product {
  std::string ID;
  std::string Backend;
  std::string BackendID;
  std::string Name;
  std::string ProductID;
  ProductType Type;
  std::optional<Organization> Supplier;
  std::optional<models::Pricing> Pricing;
  std::int64_t DeliveryDays = 0;
  std::int64_t ContractMonths = 0;
  bool Available = false;
  bool DirectOrder = false;
  bool Supplied = false;
  std::int64_t DpOid = 0;
  std::int64_t DpOtype = 0;
  std::int32_t DpSubtype = 0;
  std::string DpMod;
  // Plain text here, unlike a node's connection state.
  std::string ConnectionState;
  std::string Conditions;
  std::string ServiceLevel;
  // Filled for dark-fibre products only.
  std::string FiberPolish;
  std::string FiberPurpose;
  bool FiberRedundant = false;
  bool FiberOTDR = false;
  // Filled for ethernet products only.
  std::string EthernetBandwidthA;
  std::string EthernetBandwidthB;
  std::string EthernetConnectionType;
  std::string EthernetContactA;
  std::string EthernetContactB;
  std::string EthernetVLAN;
  // Filled for WDM products only.
  std::string WDMCapacity;
  std::string WDMInterface;
  std::string WDMType;
  std::int64_t WDMRangeMin = 0;
  std::int64_t WDMRangeMax = 0;

  bool operator==(const Product&) const = default;
};

}  // namespace korvane::models
