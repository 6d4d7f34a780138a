#pragma once
// What an AF34 address search tells of one place: the echoed query, Telia's status
// and error code, candidate addresses (when the query was ambiguous), the fibre
// (FMO) areas with phase and orderable products, per-apartment fibre status,
// address details, copper stations with line lengths, point id and RT90
// coordinates.
//
// The JSON form (returned by the live search and kept as the AF34 cache's raw
// reply) uses the field names as keys, in declaration order, for this record and
// every nested one; nothing is omitted and an empty list is written as null.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/json_writer.hpp"
#include "internal/models/search_result.hpp"

namespace korvane::telia {

struct SwedishAddress {
  std::string City;
  std::string PostalCode;
  std::string Street;
  std::string Number;
  std::string Entrance;
  std::string PointID;

  bool operator==(const SwedishAddress&) const = default;
};

struct PhoneNumber {
  std::string AreaCode;
  std::string SubscriberNr;

  bool operator==(const PhoneNumber&) const = default;
};

struct PropertyDesignation {
  std::string Kommun;
  std::string Trakt;
  std::string Block;
  std::string Tecken;
  std::string Enhet;

  bool operator==(const PropertyDesignation&) const = default;
};

// The same fields, as Telia lists the designations it found.
struct PropertyDesignationOutput {
  std::string Kommun;
  std::string Trakt;
  std::string Block;
  std::string Tecken;
  std::string Enhet;

  bool operator==(const PropertyDesignationOutput&) const = default;
};

struct FMOArea {
  std::string AreaCode;
  std::string Phase;
  std::string PhaseChangeDate;
  std::string NextDeliveryPeriod;
  std::string AddressType;
  std::string AccessPointStation;
  std::string AccessPointKC;
  std::string AccessPointCabinet;
  std::string AccessPointSeqNo;
  std::string AccessPointComment;
  std::string FiberNumber;
  std::vector<std::string> AvailableProducts;
  std::string OrderWindowPeriod;
  std::string DeliveryDate;
  std::string PriceCategory;

  bool operator==(const FMOArea&) const = default;
};

struct FiberAddress {
  std::string City;
  std::string Street;
  std::string Number;
  std::string Entrance;
  std::string Staircase;
  std::string FloorCount;
  std::string TVTH;
  std::string ApartmentNo;
  std::string FiberStatus;
  std::string FiberNumber;
  std::string PointID;
  std::int64_t StatusLevel = 0;
  bool HasFiber = false;
  bool IsVilla = false;

  bool operator==(const FiberAddress&) const = default;
};

struct TeliaAddressDetail {
  std::string City;
  std::string PostalCode;
  std::string Street;
  std::string Number;
  std::string Entrance;
  std::string Staircase;
  std::string FloorCount;
  std::string TVTH;
  std::string ApartmentNo;
  std::string PointID;
  bool TADNetwork = false;
  std::string OutAreaCode;
  std::string OutSubsNr;
  std::string OutFiberNr;
  std::string OutStatus;
  std::string StatusDate;
  std::string Association;
  std::string ExistingFTTC;

  bool operator==(const TeliaAddressDetail&) const = default;
};

struct CopperStation {
  std::string Station;
  std::string KC;
  std::string Length;  // as received ("1200-1500 m")
  std::int64_t LengthMin = 0;
  std::int64_t LengthMax = 0;
  bool ExistingADSL = false;
  bool Truncated = false;
  std::string Comment;
  std::string Association;
  std::string CopperStatus;
  std::string CopperShutdownDate;
  std::string CopperShutdownPeriod;

  bool operator==(const CopperStation&) const = default;
};

struct TeliaAF34Result {
  SwedishAddress RequestAddress;
  PhoneNumber RequestPhone;
  std::string RequestFiberNr;
  PropertyDesignation RequestProperty;
  std::string Status;
  std::string ErrorCode;
  std::string ErrorMessage;
  bool FiberExists = false;
  std::vector<SwedishAddress> MatchingAddresses;
  std::vector<FMOArea> FMOAreas;
  std::vector<FiberAddress> FiberAddresses;
  std::vector<PropertyDesignationOutput> PropertyDesignations;
  std::vector<TeliaAddressDetail> AddressDetails;
  std::vector<CopperStation> CopperInfo;
  // From the first station that has a copper status.
  std::string CopperStatus;
  std::string CopperShutdownDate;
  std::string CopperShutdownPeriod;
  std::string PointID2;
  std::string CoordinateX;  // RT90, as received
  std::string CoordinateY;
  std::string FiberStatus2;
  std::string NetworkPathFP;
  std::string FiberNumberInfra;

  // True when Telia answered with candidate addresses instead of data for one
  // place.
  bool IsType2Response() const;
  // FiberExists, or an FMO area with an orderable product, or a fibre address
  // with fibre.
  bool HasFiberAvailable() const;
  // The FiberStatus of the fibre address with the lowest level from 1 to 98 (the
  // first among equals); empty when there is none.
  std::string GetBestFiberStatus() const;
  // The distinct product names of all FMO areas, in order of first appearance.
  std::vector<std::string> GetAvailableProducts() const;
  // The result as a supplier search result of backend "telia": the candidate
  // addresses when there are any, else one area per FMO area with its products.
  models::SearchResult ToSearchResult() const;

  bool operator==(const TeliaAF34Result&) const = default;
};

void WriteJSON(core::JSONWriter& w, const TeliaAF34Result& result);
// The compact JSON text of WriteJSON.
std::string ToJSON(const TeliaAF34Result& result);

}  // namespace korvane::telia
