#pragma once
// The published response records of the HTTP API, shared with client programs: the
// CESAR2 nodes, connection points and areas of the export endpoints.
//
// JSON keys are written in member order. A member marked "omitted" is left out of
// the JSON when it is empty (empty text, 0, false, an absent record or value, an
// empty list); every other member is always written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::korvaneclient {

// "onnet", "offnet", "nearnet" or "unknown".
using ConnectivityStatus = std::string;
// An area type as the CESAR2 mirror stores it ("dark_fiber", "sales", ...).
using AreaType = std::string;

// One JSON value carried whole (a GeoJSON geometry, a properties object); empty
// text is no value. Written compacted; text that is not one valid JSON value is
// written as null rather than breaking the document.
struct JSONValue {
  std::string text;

  bool empty() const { return text.empty(); }
  bool operator==(const JSONValue&) const = default;
};

struct Address {
  std::string Street;
  std::string Number;
  std::string Entrance;    // omitted
  std::string PostalCode;  // omitted
  std::string City;
  std::string County;    // omitted
  std::string Country;   // omitted
  double Latitude = 0;   // WGS84; omitted
  double Longitude = 0;  // WGS84; omitted

  bool operator==(const Address&) const = default;
};

// Eight flags, always written.
struct NodeServices {
  bool DarkFiber = false;
  bool Ethernet = false;
  bool WDM = false;
  bool SiteAccess = false;
  bool Power = false;
  bool Redundancy = false;
  bool PipeAndDuct = false;
  bool Pole = false;

  bool operator==(const NodeServices&) const = default;
};

// A reference to a CESAR2 object by type code and object id.
struct NodeRef {
  std::int32_t DpOtype = 0;
  std::int64_t DpOid = 0;
  std::string Name;  // omitted

  bool operator==(const NodeRef&) const = default;
};

struct Node {
  std::string ID;
  std::string Backend;
  std::string Provider;  // omitted
  std::string Type;
  std::string Name;
  std::optional<korvaneclient::Address> Address;  // omitted
  double Northing = 0;                            // SWEREF 99 TM; omitted
  double Easting = 0;                             // SWEREF 99 TM; omitted
  ConnectivityStatus ConnectionState;             // omitted
  std::optional<NodeServices> Services;           // omitted
  std::string PropertyDesignation;                // omitted
  std::string PropertyType;                       // omitted
  std::string ClosestParentNode;                  // omitted
  std::vector<NodeRef> NearestANodes;             // omitted
  JSONValue Properties;                           // a JSON object; omitted

  bool operator==(const Node&) const = default;
};

struct Area {
  std::string ID;
  std::string Backend;
  std::string Provider;  // omitted
  AreaType Type;
  std::string Name;
  std::string PricingZone;                 // omitted
  std::string MonthlyZone;                 // omitted
  std::vector<NodeRef> LinkedMeetmeNodes;  // omitted
  std::vector<NodeRef> LinkedAreaNodes;    // omitted
  JSONValue Geometry;                      // GeoJSON; omitted
  JSONValue Geometry3D;                    // GeoJSON; omitted
  JSONValue Properties;                    // a JSON object; omitted

  bool operator==(const Area&) const = default;
};

// A connection node as a connectivity fact.
struct ConnectionPoint {
  ConnectivityStatus Status;
  std::optional<Node> NearestNode;  // omitted
  double DistanceM = 0;             // omitted
  std::string SupplierID;
  std::string SupplierName;

  bool operator==(const ConnectionPoint&) const = default;
};

}  // namespace korvane::korvaneclient
