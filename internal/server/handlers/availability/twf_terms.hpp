#pragma once
// What the two ways of pricing a TWF result share: from an address's AF34 cache
// row (NTP pricing) and from its price zone alone (the zone estimate).

#include <array>
#include <cstdint>
#include <string_view>

#include "internal/storage/twf_rows.hpp"

namespace korvane::handlers {

// Contract lengths in months, in the order products are listed.
inline constexpr std::array<std::int64_t, 3> kTWFContractTerms = {12, 36, 60};

// The connection type of every TWF price lookup.
inline constexpr std::string_view kTWFConnectionType = "first_fiber";

// Every TWF product is dark fibre priced in Swedish kronor.
inline constexpr std::string_view kTWFProductType = "dark_fiber";
inline constexpr std::string_view kTWFCurrency = "SEK";

// A one-time fee for a contract length; a fee the price list lacks counts as 0.
inline double feeForTerm(const storage::TWFPriceByMonths& fees, std::int64_t term) {
  const auto it = fees.find(term);
  return it == fees.end() ? 0 : it->second;
}

}  // namespace korvane::handlers
