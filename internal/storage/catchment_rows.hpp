#pragma once
// Row records of the catchment queries: the addresses a station serves, from the
// cached CESAR2 nodes inside its TWF zones and from the AF34 address cache, and
// the per-station counts. Nothing here is serialised.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvane::storage {

// One address of a catchment; each side fills only its own fields.
struct CatchmentAddress {
  std::string Source;  // "cesar2" or "bff"
  std::string PropertyDesignation;
  std::string Street;
  std::string StreetNumber;
  std::string City;
  std::string PostalCode;
  std::string ConnectionState;
  std::string OrgID;
  std::string PointID;
  std::optional<bool> FiberAvailable;
  double Lat = 0;
  double Lon = 0;

  bool operator==(const CatchmentAddress&) const = default;
};

struct CESAR2CatchmentCounts {
  std::int64_t Total = 0;
  std::int64_t Onnet = 0;
  std::int64_t Nearnet = 0;
  std::int64_t Offnet = 0;

  bool operator==(const CESAR2CatchmentCounts&) const = default;
};

struct BFFCatchmentCounts {
  std::int64_t Total = 0;
  std::int64_t WithFiber = 0;
  std::int64_t WithoutFiber = 0;

  bool operator==(const BFFCatchmentCounts&) const = default;
};

struct BulkCatchmentSummary {
  std::string StationID;
  std::int64_t CESAR2Total = 0;
  std::int64_t CESAR2Onnet = 0;
  std::int64_t CESAR2Nearnet = 0;
  std::int64_t CESAR2Offnet = 0;
  std::int64_t BFFTotal = 0;
  std::int64_t BFFFiber = 0;
  std::int64_t BFFNoFiber = 0;

  bool operator==(const BulkCatchmentSummary&) const = default;
};

using CatchmentSummaries = std::map<std::string, BulkCatchmentSummary>;

}  // namespace korvane::storage
