#pragma once
// The text-valued kinds of the domain records. Each is plain text with a set of
// values the system uses; nothing rejects other values, so they stay std::string.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::models {

using ProductType = std::string;
using AreaType = std::string;
using ConnectivityStatus = std::string;
// Carried in orders and order queries; the system names no constant values.
using OrderStatus = std::string;

inline constexpr std::string_view kProductTypeDarkFiber = "dark_fiber";
inline constexpr std::string_view kProductTypeEthernet = "ethernet";
inline constexpr std::string_view kProductTypeWDM = "wdm";
inline constexpr std::string_view kProductTypeTeliaWholesale = "telia_wholesale";

inline constexpr std::string_view kAreaTypeDarkFiber = "dark_fiber";
inline constexpr std::string_view kAreaTypeSales = "sales";
inline constexpr std::string_view kAreaTypeEthernet = "ethernet";
inline constexpr std::string_view kAreaTypeWDM = "wdm";
inline constexpr std::string_view kAreaTypeFMO = "fmo";

inline constexpr std::string_view kConnectivityOnnet = "onnet";
inline constexpr std::string_view kConnectivityOffnet = "offnet";
inline constexpr std::string_view kConnectivityNearnet = "nearnet";
inline constexpr std::string_view kConnectivityUnknown = "unknown";

// The text of a stored connection-state code: 0 "onnet", 1 "offnet", 2 "nearnet",
// "unknown" for any other code (the stores write -1 for a word they did not know).
constexpr std::string_view ConnectionStateName(std::int64_t code) {
  switch (code) {
    case 0: return kConnectivityOnnet;
    case 1: return kConnectivityOffnet;
    case 2: return kConnectivityNearnet;
    default: return kConnectivityUnknown;
  }
}

}  // namespace korvane::models
