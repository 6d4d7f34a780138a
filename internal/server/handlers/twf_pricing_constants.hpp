#pragma once
// Constants shared by the two ways a TWF result is priced: from an address's AF34
// cache row (NTP pricing) and from its price zone alone (the zone estimate).

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane::handlers {

// Contract lengths in months, in the order products are listed.
inline constexpr std::array<std::int64_t, 3> kTWFContractTerms = {12, 36, 60};

// The connection type of every TWF price lookup.
inline constexpr std::string_view kTWFConnectionType = "first_fiber";

}  // namespace korvane::handlers
