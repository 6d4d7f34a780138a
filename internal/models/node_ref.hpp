#pragma once
// A reference to a CESAR2 object. Its JSON form is also a stored format: lists of
// references sit in the properties of CESAR2 fibre areas and in cached nodes.

#include <cstdint>
#include <string>

namespace korvane::models {

struct NodeRef {
  std::int32_t DpOtype = 0;
  std::int64_t DpOid = 0;
  std::string Name;

  bool operator==(const NodeRef&) const = default;
};

}  // namespace korvane::models
