#pragma once
// Row records of the cached CESAR2 availability queries: the availability engine
// turns an address, a property or a point into cached nodes, the CESAR2 areas at a
// point, their cached products and the hub that serves a node. Plain values, owned
// by the caller; nothing here is serialised.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/storage/json_object.hpp"

namespace korvane::storage {

// One cached CESAR2 node. Text fields are empty and numbers 0 when the column is
// NULL; ConnectionState is -1 then.
struct AvailabilityNode {
  std::string BackendID;
  std::string Name;
  std::string PropertyDesignation;
  std::string Street;
  std::string PostalCode;
  std::string City;
  std::int32_t ConnectionState = -1;  // 0 onnet, 1 offnet, 2 nearnet, -1 none
  double Latitude = 0;
  double Longitude = 0;
  std::string OrgBackendID;
  std::int64_t DpOid = 0;
  // Metres from the query point; set only by FindNearestNodes.
  std::optional<double> DistanceM;

  bool operator==(const AvailabilityNode&) const = default;
};

// One current CESAR2 area that contains a point.
struct CESARAreaMatch {
  std::string ProviderAreaID;
  std::string AreaType;
  std::string Name;
  std::int64_t DpOid = 0;    // from ProviderAreaID "<type>-<id>", 0 when unreadable
  std::int32_t DpOtype = 0;  // likewise
  // Absent when the column is NULL or holds no JSON object.
  std::optional<JSONObject> Properties;

  bool operator==(const CESARAreaMatch&) const = default;
};

// The key of an area given to FindProductsForAreas.
struct AreaRef {
  std::int64_t DpOid = 0;
  std::int32_t DpOtype = 0;

  bool operator==(const AreaRef&) const = default;
};

// One cached CESAR2 product; NULL columns read as 0, false, "" and Currency "SEK".
struct CachedProductRow {
  std::string BackendID;
  std::string OrgBackendID;
  std::string ProductType;
  std::string Name;
  double PriceOnetime = 0;
  double PriceMonthly = 0;
  std::string Currency;
  bool DirectOrder = false;
  std::int64_t DpOid = 0;
  std::int32_t DpSubtype = 0;
  std::string ConnectionState;
  std::int64_t ContractMonths = 0;
  std::string ServiceLevel;
  bool FiberRedundant = false;
  std::int64_t DeliveryDays = 0;

  bool operator==(const CachedProductRow&) const = default;
};

// The curated hub mapping that serves a node.
struct HubMapping {
  std::int64_t DpOid = 0;
  std::string Name;
  std::string NodeType;
  std::string Street;
  std::string PostalCode;
  std::string City;
  std::string Notes;

  bool operator==(const HubMapping&) const = default;
};

}  // namespace korvane::storage
