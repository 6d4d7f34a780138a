// Turning a priced Ability answer into the AF34 cache's write-back.

#include "internal/backend/telia/state/twf_writeback.hpp"

namespace korvane::telia {
namespace {

// One non-zero total is enough. With both at 0, a single product with a price option still makes
// the answer priced.
bool isPriced(const TWFAbilityResponse& answer) {
  if (answer.TotalNRC != 0 || answer.TotalMRC != 0) {
    return true;
  }
  for (const auto& product : answer.Products) {
    if (!product.PriceOptions.empty()) {
      return true;
    }
  }
  return false;
}

// A pair counts as one, so 3 single and 2 pairs give 5.
std::int64_t freeFibres(const AcceptedNTP& ntp) { return ntp.FreeSingleFiber + ntp.FreePair; }

}  // namespace

std::optional<TWFWriteback> BuildTWFWriteback(const models::TeliaAbilityQuoteInfo* quote,
                                              const TWFAbilityResponse* answer, core::TimePoint when) {
  if (quote == nullptr || answer == nullptr || answer->IsPending || !answer->IsAvailable) {
    return std::nullopt;
  }
  // This check also guarantees that front() below has an element.
  if (!answer->ASideDetails || answer->ASideDetails->AcceptedNTPs.empty()) {
    return std::nullopt;
  }
  if (!isPriced(*answer)) {
    return std::nullopt;
  }
  if (quote->PointID.empty() && (quote->Street.empty() || quote->City.empty())) {
    return std::nullopt;
  }

  const auto& ntps = answer->ASideDetails->AcceptedNTPs;
  const AcceptedNTP* chosen = &ntps.front();
  // Only a strictly larger count replaces the choice, so with 2, 5 and 5 free the second NTP wins.
  for (const auto& ntp : ntps) {
    if (freeFibres(ntp) > freeFibres(*chosen)) {
      chosen = &ntp;
    }
  }

  TWFWriteback wb;
  wb.PointID = quote->PointID;
  wb.Street = quote->Street;
  wb.Number = quote->Number;
  wb.City = quote->City;
  wb.ConnectionPoint = chosen->Name;
  wb.Walkway = chosen->Walkway;
  wb.FreeSingle = chosen->FreeSingleFiber;
  wb.FreePair = chosen->FreePair;
  // The same sum decides colour and choice: colour 2 means that no accepted NTP had free fibres,
  // because the chosen one has the most.
  wb.CapacityColor = freeFibres(*chosen) > 0 ? 1 : 2;
  wb.DeliveryDays = answer->DeliveryDays;
  wb.When = when;
  return wb;
}

}  // namespace korvane::telia
