#pragma once
// A supplier node (area node, connection node, asset or meet-me node) and the
// services offered at it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/models/address.hpp"
#include "internal/models/node_ref.hpp"
#include "internal/models/organization.hpp"
#include "internal/models/string_types.hpp"

namespace korvane::models {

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

struct Node {
  std::string ID;
  std::string Backend;
  std::string BackendID;
  // "area", "connection", "asset" or "meetme".
  std::string Type;
  std::string Name;
  Organization Supplier;
  std::optional<models::Address> Address;
  std::int64_t DpOid = 0;
  std::int64_t DpOtype = 0;
  std::int32_t DpSubtype = 0;
  // The CESAR2 system object id.
  std::string ObjID;
  // SWEREF 99 TM metres.
  double Northing = 0;
  double Easting = 0;
  ConnectivityStatus ConnectionState;
  std::optional<NodeServices> Services;
  // Swedish property designation (fastighetsbeteckning).
  std::string PropertyDesignation;
  std::string PropertyType;
  std::string Remark;
  std::string ClosestParentNode;
  std::vector<NodeRef> NearestANodes;

  bool operator==(const Node&) const = default;
};

}  // namespace korvane::models
