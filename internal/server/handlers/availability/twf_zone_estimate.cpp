/*
 * Turns a zone's monthly prices and one-time fees into on-net and near-net products, one pair per
 * contract term, and sorts each pair into main and alternative lists. It works only on its
 * arguments, with no lookups or logging.
 */
#include "internal/server/handlers/availability/twf_zone_estimate.hpp"

#include "internal/server/handlers/availability/twf_terms.hpp"

namespace korvane::handlers {
namespace {

constexpr std::string_view kProductName = "Multi User First Fiber";
constexpr std::string_view kProductSubtype = "multi_user_first_fiber";
constexpr std::string_view kOnNet = "onnet";
constexpr std::string_view kNearNet = "nearnet";

ProductInfo estimate(std::string_view availability, std::int64_t term, double mrc, double otc,
                     const std::optional<BMPathInfo>& bm_path) {
  ProductInfo p;
  p.Type = std::string(kTWFProductType);
  p.Name = std::string(kProductName);
  p.Currency = std::string(kTWFCurrency);
  p.Availability = std::string(availability);
  p.Subtype = std::string(kProductSubtype);
  p.TermMonths = term;
  p.AccessMRC = mrc;
  p.AccessOTC = otc;
  p.BMPath = bm_path;
  return p;
}

}  // namespace

ZoneEstimate zoneEstimateProducts(const storage::TWFPriceByMonths& mrcs, const storage::TWFOTCFees& fees,
                                  const std::optional<BMPathInfo>& bm_path, bool include_alt,
                                  std::optional<bool> fiber_available) {
  // Unknown fibre status is treated like no fibre, so near-net leads.
  const bool has_fiber = fiber_available.value_or(false);
  ZoneEstimate out;
  for (const std::int64_t term : kTWFContractTerms) {
    const auto mrc = mrcs.find(term);
    // Skipping here drops the term from both lists, so they stay paired by index when alternatives
    // are requested.
    if (mrc == mrcs.end() || mrc->second == 0) {
      continue;
    }
    const double connection = feeForTerm(fees.Inkoppling, term);
    ProductInfo on_net = estimate(kOnNet, term, mrc->second, connection, bm_path);
    const double installation = feeForTerm(fees.Anslutning, term);
    // Near-net adds installation to the connection fee: with fees of 1000 and 5000, on-net costs
    // 1000 once and near-net 6000. The monthly price is the same for both.
    ProductInfo near_net = estimate(kNearNet, term, mrc->second, connection + installation, bm_path);
    if (!include_alt) {
      out.Products.push_back(std::move(on_net));
      out.Products.push_back(std::move(near_net));
    } else if (has_fiber) {
      out.Products.push_back(std::move(on_net));
      out.AltProducts.push_back(std::move(near_net));
    } else {
      out.Products.push_back(std::move(near_net));
      out.AltProducts.push_back(std::move(on_net));
    }
  }
  // The state names the alternative side, hence the opposite of the main one. If every term was
  // skipped, it stays empty.
  if (include_alt && !out.AltProducts.empty()) {
    out.AltConnectionState = std::string(has_fiber ? kNearNet : kOnNet);
  }
  return out;
}

}  // namespace korvane::handlers
