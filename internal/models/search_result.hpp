#pragma once
// One supplier's answer to an availability search, with the addresses it matched
// and the points where it can connect an address.

#include <optional>
#include <string>
#include <vector>

#include "internal/models/area.hpp"
#include "internal/models/node.hpp"
#include "internal/models/product.hpp"
#include "internal/models/string_types.hpp"

namespace korvane::models {

struct MatchingAddress {
  std::string City;
  std::string Street;
  std::string Number;
  std::string Entrance;

  bool operator==(const MatchingAddress&) const = default;
};

struct ConnectionPoint {
  ConnectivityStatus Status;
  std::optional<Node> NearestNode;
  double DistanceM = 0;
  std::string SupplierID;
  std::string SupplierName;

  bool operator==(const ConnectionPoint&) const = default;
};

struct SearchResult {
  std::string Backend;
  std::vector<Area> Areas;
  std::vector<Product> Products;
  std::vector<Node> Nodes;
  std::vector<ConnectionPoint> ConnectionPoints;
  std::vector<MatchingAddress> MatchingAddresses;

  bool operator==(const SearchResult&) const = default;
};

}  // namespace korvane::models
