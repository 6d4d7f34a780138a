/*
 * Turns a cached address row into a capacity status and a list of priced products.
 * resolveNTPPricing derives the status, lets applyNTPCapacityDowngrade correct a "green" one from
 * a stored quote, and then settles on quote-only, fixed-price products or offer-level products.
 * Both product paths look up monthly prices per offering and share addTerms, which makes one entry
 * per priced contract term. A failed price lookup is logged and passed over, so the list may come
 * back short or empty.
 */
#include "internal/server/handlers/availability/ntp_pricing.hpp"

#include <array>
#include <set>

#include "internal/backend/telia/state/twf_offer_levels.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/handlers/availability/availability_seams.hpp"
#include "internal/server/handlers/availability/twf_terms.hpp"
#include "internal/server/handlers/seams.hpp"

namespace korvane::handlers {
namespace {

struct FixedPriceOffering {
  std::string_view code;
  std::string_view name;
};

// In the order the products are listed. "singel_user" is the price data's spelling.
constexpr std::array<FixedPriceOffering, 3> kFixedPriceOfferings = {{
    {"singel_user", "Single User"},
    {"multi_user", "Multi User"},
    {"multi_user_dual", "Multi User Dual"},
}};

// One product per contract term the price list prices; a price of 0 is a price.
void addTerms(std::vector<ProductPricing>& out, std::string_view code, std::string_view name,
              const storage::TWFPriceByMonths& mrcs, const storage::TWFOTCFees* fees) {
  // The order of kTWFContractTerms, not that of the price map, sets the order of the products.
  for (const std::int64_t term : kTWFContractTerms) {
    const auto mrc = mrcs.find(term);
    if (mrc == mrcs.end()) {
      continue;
    }
    // The one-time price is the sum of both fees for the term: 5000 and 2000 give 7000.
    const double otc = fees == nullptr ? 0 : feeForTerm(fees->Inkoppling, term) + feeForTerm(fees->Anslutning, term);
    out.push_back(ProductPricing{.Type = std::string(code),
                                 .Name = std::string(name),
                                 .TermMonths = term,
                                 .AccessMRC = mrc->second,
                                 .AccessOTC = otc});
  }
}

std::vector<ProductPricing> fixedPriceProducts(core::Context& ctx, const storage::TWFZone& zone,
                                               AvailabilityQueries& prices) {
  storage::TWFOTCFees fees;  // none known: every fee counts as 0
  // A failed fee lookup does not stop the pricing: the products are still listed, with a one-time
  // price of 0.
  if (auto got = prices.LookupTWFOTCFees(ctx, zone.Engangsniva); got) {
    fees = std::move(*got);
  } else {
    logging::WithField("error", got.error()).Warn("NTP zone OTC lookup failed");
  }
  std::vector<ProductPricing> out;
  for (const auto& offering : kFixedPriceOfferings) {
    auto mrcs = prices.LookupTWFAccessMRCs(ctx, zone.PriceCategory, offering.code, kTWFConnectionType);
    if (!mrcs) {
      logging::WithField("error", mrcs.error()).Warn("NTP zone MRC lookup failed");
      continue;
    }
    addTerms(out, offering.code, offering.name, *mrcs, &fees);
  }
  return out;
}

// The one-time price of an offer level is not looked up: these products carry 0.
std::vector<ProductPricing> offerLevelProducts(core::Context& ctx, const telia::AF34CacheRow& row,
                                               const storage::TWFZone& zone, AvailabilityQueries& prices) {
  std::vector<ProductPricing> out;
  std::set<std::string> seen;  // offering codes of earlier levels, priced or not
  for (const auto& level : telia::ParseTWFOfferLevels(row.TWFOffers)) {
    const auto [offering, known] = telia::BFFProductToDBOffering(level.Product);
    // An unknown product is not put into seen, as the first test ends the condition. A known
    // offering is marked before its price is looked up, so the first level wins and a later one
    // for the same offering is dropped even if the first gave no price.
    if (!known || !seen.insert(offering.Offering).second) {
      continue;
    }
    const std::string& category = level.MRCLevel.empty() ? zone.PriceCategory : level.MRCLevel;
    if (category.empty()) {
      continue;
    }
    auto mrcs = prices.LookupTWFAccessMRCs(ctx, category, offering.Offering, kTWFConnectionType);
    if (!mrcs) {
      logging::WithField("error", mrcs.error()).Warn("NTP MRC lookup failed");
      continue;
    }
    addTerms(out, offering.Offering, offering.Name, *mrcs, nullptr);
  }
  return out;
}

}  // namespace

std::optional<NTPPricingResult> resolveNTPPricing(core::Context& ctx, const telia::AF34CacheRow& row,
                                                  const storage::TWFZone& zone, AvailabilityQueries& prices,
                                                  QuoteLedger* quotes) {
  NTPPricingResult result;
  result.NTP = telia::NTPStatusFromCacheRow(row);
  // A reference into result, so the branches below see "exhausted" when the downgrade replaces
  // "green".
  const std::string& status = result.NTP.Status;
  if (status.empty()) {
    return std::nullopt;
  }
  if (status == "green") {
    applyNTPCapacityDowngrade(ctx, result.NTP, row, quotes);
  }
  result.DataSource = std::string(kDataSourceAF34Cache);

  if (status == "red" || (status == "none" && !row.TWFFixedPrice)) {
    result.QuoteOnly = true;
  } else if (status == "none") {
    result.Products = fixedPriceProducts(ctx, zone, prices);
  } else {
    // "green", "yellow" and "exhausted" alike: only the status shown differs.
    result.Products = offerLevelProducts(ctx, row, zone, prices);
  }
  return result;
}

// The current status is not tested here and would be overwritten whatever it was;
// resolveNTPPricing makes the call for "green" alone.
bool applyNTPCapacityDowngrade(core::Context& ctx, telia::NTPInfo& ntp, const telia::AF34CacheRow& row,
                               QuoteLedger* quotes) {
  if (quotes == nullptr) {
    return false;
  }
  auto quote = quotes->FindLatestPricedByAddressCI(ctx, row.Street, row.StreetNumber, row.City);
  if (!quote || !*quote) {
    return false;
  }
  auto answer = quotes->GetFullResponseByReference(ctx, (*quote)->Reference);
  // Each test guards the dereference in the next, so their order matters. An empty list must leave
  // here too: the loop below would find nothing free in it, and the status would become
  // "exhausted" without evidence.
  if (!answer || !*answer || !(*answer)->ASideDetails || (*answer)->ASideDetails->AcceptedNTPs.empty()) {
    return false;
  }
  // One NTP with room is enough: FreePair 0 and FreeSingleFiber 1 keep the status.
  for (const auto& accepted : (*answer)->ASideDetails->AcceptedNTPs) {
    if (accepted.FreePair > 0 || accepted.FreeSingleFiber > 0) {
      return false;
    }
  }
  ntp.Status = "exhausted";
  return true;
}

}  // namespace korvane::handlers
