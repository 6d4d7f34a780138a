#pragma once
// The id that ties a logged supplier call's request to its response: a random
// (version 4) UUID.

#include <array>
#include <cstdint>
#include <string>

namespace korvane::backend {

struct CorrelationID {
  std::array<std::uint8_t, 16> bytes{};

  // The 36-character form: "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
  std::string String() const;
  bool operator==(const CorrelationID&) const = default;
  auto operator<=>(const CorrelationID&) const = default;
};

// A fresh random id from the kernel's random source.
CorrelationID NewCorrelationID();

}  // namespace korvane::backend
