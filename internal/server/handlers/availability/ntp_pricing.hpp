#pragma once
// Pricing a TWF connection from an address's AF34 cache row: the row's network
// termination point (NTP) gives a capacity status, and either its offers (with
// their price levels) or its fixed price give the products, priced from the
// active TWF price list. A newer priced Ability quote for the address may turn a
// "green" status into "exhausted" when Telia reported no free fibre.
//
// Price-list failures are logged and only remove the products they would have
// given; nothing here fails the request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/backend/telia/state/ntp_status.hpp"
#include "internal/core/context.hpp"
#include "internal/storage/twf_rows.hpp"

namespace korvane::handlers {

class QuoteLedger;
class AvailabilityQueries;

// The data source of every NTP-priced result.
inline constexpr std::string_view kDataSourceAF34Cache = "af34_cache";

// One priced offering for one contract length.
struct ProductPricing {
  std::string Type;  // offering code of the price data
  std::string Name;  // display name
  std::int64_t TermMonths = 0;
  double AccessMRC = 0;  // SEK per month
  double AccessOTC = 0;  // SEK once

  bool operator==(const ProductPricing&) const = default;
};

struct NTPPricingResult {
  telia::NTPInfo NTP;
  std::vector<ProductPricing> Products;
  bool QuoteOnly = false;  // Telia must be asked for a quote; no products
  std::string DataSource;  // always "af34_cache"

  bool operator==(const NTPPricingResult&) const = default;
};

// The status and products of a cache row in `zone`; nullopt when the row has no
// NTP data (neither connection point nor O-node), and the caller then estimates
// from the zone. "red", and "none" without a fixed price, are quote-only; "none"
// with a fixed price is priced for the three fixed-price offerings at the zone's
// price category; "green", "yellow" and "exhausted" from the row's offer levels.
// `quotes` may be null (no capacity downgrade then).
std::optional<NTPPricingResult> resolveNTPPricing(core::Context& ctx, const telia::AF34CacheRow& row,
                                                  const storage::TWFZone& zone, AvailabilityQueries& prices,
                                                  QuoteLedger* quotes);

// Sets `ntp.Status` to "exhausted" when the newest complete, priced Ability quote
// for the row's street, number and city (without regard to case) lists accepted
// A-side NTPs none of which has a free pair or a free single fibre. True when it
// changed the status. Without the store, and on any store error, nothing changes.
bool applyNTPCapacityDowngrade(core::Context& ctx, telia::NTPInfo& ntp, const telia::AF34CacheRow& row,
                               QuoteLedger* quotes);

}  // namespace korvane::handlers
