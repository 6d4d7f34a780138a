#pragma once
// An already encoded JSON value carried inside a record (an area's geometry, the
// data of an API envelope). Empty text means "no value".

#include <string>

namespace korvane::models {

struct RawJSON {
  // One JSON value in its text form, or empty for none.
  std::string text;

  bool empty() const { return text.empty(); }
  bool operator==(const RawJSON&) const = default;
};

}  // namespace korvane::models
