#pragma once
// The TWF zone estimate: when an address cannot be priced from its AF34 cache row,
// its price zone's list prices for Multi User First Fiber stand in, once as an
// on-net connection (the address has fibre; one-time price the connection fee) and
// once as a near-net one (fibre must be laid; connection plus installation fee).
// With the alternative scenario asked for, the likelier of the two goes into the
// products and the other into the alternative products.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/server/handlers/availability/availability_records.hpp"
#include "internal/storage/twf_rows.hpp"

namespace korvane::handlers {

// The offering the zone estimate is priced for.
inline constexpr std::string_view kZoneEstimateOffering = "multi_user";
// The data source of a result that a zone estimate prices.
inline constexpr std::string_view kDataSourceZoneEstimate = "zone_estimate";

struct ZoneEstimate {
  std::vector<ProductInfo> Products;
  std::vector<ProductInfo> AltProducts;
  std::string AltConnectionState;  // "onnet" or "nearnet" when AltProducts is not empty

  bool operator==(const ZoneEstimate&) const = default;
};

// Two products per contract term (12, 36, 60) whose monthly price is present and
// not 0; a missing fee counts as 0 and is written as 0. Without `include_alt` both
// go into Products, on-net first. With it, an address known to have fibre gets the
// on-net product and the near-net one as its alternative ("nearnet"); any other
// address (no fibre, or unknown) the near-net product with the on-net alternative
// ("onnet"). Every product carries `bm_path`.
ZoneEstimate zoneEstimateProducts(const storage::TWFPriceByMonths& mrcs, const storage::TWFOTCFees& fees,
                                  const std::optional<BMPathInfo>& bm_path, bool include_alt,
                                  std::optional<bool> fiber_available);

}  // namespace korvane::handlers
