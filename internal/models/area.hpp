#pragma once
// A supplier's coverage or sales area with the nodes and products linked to it.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/models/node_ref.hpp"
#include "internal/models/organization.hpp"
#include "internal/models/raw_json.hpp"
#include "internal/models/string_types.hpp"

namespace korvane::models {

struct Area {
  std::string ID;
  std::string Backend;
  std::string BackendID;
  AreaType Type;
  std::string Name;
  Organization Supplier;
  std::int64_t DpOid = 0;
  std::int64_t DpOtype = 0;
  std::int32_t DpSubtype = 0;
  std::vector<NodeRef> LinkedMeetmeNodes;
  std::vector<NodeRef> LinkedAreaNodes;
  std::vector<NodeRef> DarkFiberProductsMono;
  std::vector<NodeRef> DarkFiberProductsPair;
  std::vector<NodeRef> EthernetProductsLight;
  std::vector<NodeRef> EthernetProductsMedium;
  std::vector<NodeRef> EthernetProductsPremium;
  std::vector<NodeRef> EthernetProductsAccessMEF;
  std::vector<NodeRef> ActiveWDMProducts;
  // The area's shape as the supplier gave it (coordinates in SWEREF 99 TM),
  // embedded unchanged in the JSON form.
  RawJSON GeometryJSON;

  bool operator==(const Area&) const = default;
};

}  // namespace korvane::models
