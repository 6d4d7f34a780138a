#pragma once
// The records of the wholesale portal's JSON interfaces: the address-search query
// and hits, the property-search reply and the product-accesses reply. Field names
// follow the portal's keys (given beside each record).
//
// Reading: unknown keys are ignored, a missing key or null leaves the zero value,
// and a value of another kind fails. Member objects of the product-accesses reply
// may be absent, and so may the two free-fibre counts: a reply that does not give
// them says nothing about free capacity, which is not the same as none free.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/error.hpp"

namespace korvane::telia {

// A text read from a JSON value that may be a string or not: a string gives its
// content; any other value its JSON text (a number its digits, null the text
// "null").
struct StringOrInt {
  std::string text;

  bool operator==(const StringOrInt&) const = default;
};

// One address to search: {"streetName","streetNumber","entrance","city"}; the
// entrance is left out when empty.
struct BFFAddressQuery {
  std::string StreetName;
  std::string StreetNumber;
  std::string Entrance;
  std::string City;
};

// One hit of the address search. A null pointId reads as "" (no point id), so
// that such a hit is never chosen.
struct BFFAddressHit {
  std::string StreetName;    // streetName
  std::string StreetNumber;  // streetNumber
  std::string Entrance;      // entrance
  std::string City;          // city
  std::string PostNumber;    // postNumber
  StringOrInt PointID;       // pointId

  bool operator==(const BFFAddressHit&) const = default;
};

struct BFFPropertyResult {
  std::vector<std::string> MatchingEstateBlocks;  // matchingEstateBlocks, each as compact JSON text
  std::vector<BFFAddressHit> MatchingAccesses;    // matchingAccesses
};

struct BFFAccessPoint {
  std::string Name;                        // name
  std::string Class;                       // class
  std::int64_t FreeCapacityColorCode = 0;  // freeCapacityColorCode
  std::string Walkway;                     // walkway
};

struct BFFONode {
  std::string Node;                    // node
  std::string FQN;                     // fqn
  std::string SiteID;                  // siteId
  std::int64_t DistanceToAddress = 0;  // distanceToAddress
};

struct BFFOffer {
  std::string Product;        // product
  StringOrInt MRCPriceLevel;  // MRCpriceLevel
  StringOrInt NRCPriceLevel;  // NRCpriceLevel
};

struct BFFWholesaleFiber {
  std::optional<BFFAccessPoint> AccessPoint;                // accessPoint
  std::optional<BFFONode> ONode;                            // oNode
  std::int64_t DeliveryTimeNormal = 0;                      // deliveryTimeNormal
  std::int64_t DeliveryTimeFast = 0;                        // deliveryTimeFast
  bool FixedPriceAddress = false;                           // fixedPriceAddress
  std::optional<std::int64_t> FreeSingleFiberAnodeToOnode;  // freeSingleFiberAnodeToOnode; absent: unknown
  std::optional<std::int64_t> FreePairAnodeToOnode;         // freePairAnodeToOnode; absent: unknown
  std::vector<BFFOffer> Offers;                             // offers
};

struct BFFWholesaleCapacity {
  std::string ResponseCode;  // responseCode
  std::string MaxBandwidth;  // maxBandwidth
  std::string DeliveryTime;  // deliveryTime
};

struct BFFEthernetFiber {
  std::string MaxBandwidth;  // maxBandwidth
  std::string MaxSLA;        // maxSla
  std::string DeliveryTime;  // deliveryTime
};

struct BFFEthernetAccess {
  std::optional<BFFEthernetFiber> Fiber;  // fiber
};

struct BFFCopper {
  std::string CoverageArea;  // coverageArea
  std::string LineLength;    // lineLength
  std::string Cabinet;       // cabinet
  std::string CopperPeriod;  // copperPeriod
};

struct BFFIPStreamEnhanced {
  std::string MaxBandwidth;  // maxBandwidth
};

struct BFFFiberArea {
  std::string Area;                                       // area
  std::string AreaPhase;                                  // areaPhase
  std::string PhaseChangeDate;                            // phaseChangeDate
  std::string NextDeliveryPeriod;                         // nextDeliveryPeriod
  std::optional<std::vector<std::string>> FiberProducts;  // fiberProducts; absent and [] differ in the cache
  std::string AccessPoint;                                // accessPoint
  bool Orderable = false;                                 // orderable
  std::string FiberStatus;                                // fiberStatus
};

struct BFFFiberSingle {
  std::string Directions;       // directions
  std::string ConnectionPoint;  // connectionPoint
  std::string DeliveryTime;     // deliveryTime
};

struct BFFFiber2009 {
  std::string Directions;                       // directions
  std::string ConnectionPoint;                  // connectionPoint
  std::vector<std::string> NearestAccessNodes;  // nearestAccessNodes
};

struct BFFCapacityBasic {
  std::string MaxSLA;        // maxSla
  std::string Municipality;  // municipality
  std::string County;        // county
};

struct BFFProductAccesses {
  std::optional<BFFWholesaleFiber> WholesaleFiberAccess;        // wholesaleFiberAccess
  std::optional<BFFWholesaleCapacity> WholesaleCapacityAccess;  // wholesaleCapacityAccess
  std::optional<BFFEthernetAccess> EthernetSwedenAccess;        // ethernetSwedenAccess
  std::optional<BFFEthernetAccess> EthernetNordicAccess;        // ethernetNordicAccess
  std::optional<BFFCopper> CopperAccess;                        // copperAccess
  std::optional<BFFIPStreamEnhanced> IPStreamEnhancedAccess;    // ipStreamEnhancedAccess
  std::optional<BFFFiberArea> FiberArea;                        // fiberArea
  std::optional<BFFFiberSingle> FiberSingleAccess;              // fiberSingleAccess
  std::optional<BFFFiber2009> Fiber2009Access;                  // fiber2009Access
  std::optional<BFFCapacityBasic> CapacityBasicAccess;          // capacityBasicAccess
  std::string XCoord;                                           // xcoord: RT90 x
  std::string YCoord;                                           // ycoord: RT90 y
  std::string RawJSON;                                          // the reply body exactly as received; not decoded
};

// The address-search query list as the portal takes it: a JSON array.
std::string encodeAddressQueries(const std::vector<BFFAddressQuery>& queries);

// The address-search reply: one list of hits per query.
[[nodiscard]] core::Result<std::vector<std::vector<BFFAddressHit>>> decodeAddressHits(const std::string& body);
[[nodiscard]] core::Result<BFFPropertyResult> decodePropertyResult(const std::string& body);
// The product-accesses reply; RawJSON is left for the caller.
[[nodiscard]] core::Result<BFFProductAccesses> decodeProductAccesses(const std::string& body);

// The portal's error body ({"message": text, "errors": [text]}) when `body` is one;
// nullopt otherwise.
struct BFFErrorBody {
  std::string Message;
  std::vector<std::string> Errors;
};
std::optional<BFFErrorBody> decodeErrorBody(const std::string& body);

}  // namespace korvane::telia
