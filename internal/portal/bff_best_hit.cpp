/*
 * Ranks the hits in a single pass: a full match returns at once, while pointers into the caller's
 * lists remember the first hit of each weaker rank. Nothing is copied until a hit is returned.
 */
#include "internal/portal/bff_best_hit.hpp"

#include <string>

#include "internal/backend/telia/state/address_key.hpp"
#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

std::string folded(std::string_view text) { return UpperText(core::TrimSpace(text)); }

}  // namespace

std::optional<BFFAddressHit> pickBestHit(const std::vector<std::vector<BFFAddressHit>>& lists, std::string_view street,
                                         std::string_view number, std::string_view entrance, std::string_view) {
  const std::string want_street = folded(street);
  const std::string want_number(core::TrimSpace(number));
  const std::string want_entrance = folded(entrance);

  const BFFAddressHit* same_street_number = nullptr;
  const BFFAddressHit* first = nullptr;
  for (const auto& list : lists) {
    for (const auto& hit : list) {
      // Skipped before `first` is set, so such a hit cannot become the fallback either.
      if (hit.PointID.text.empty()) continue;
      if (first == nullptr) first = &hit;
      // Case counts in the number: "12a" does not match "12A".
      if (folded(hit.StreetName) != want_street || core::TrimSpace(hit.StreetNumber) != want_number) continue;
      // A blank searched entrance matches only a hit whose entrance is blank too.
      if (folded(hit.Entrance) == want_entrance) return hit;
      if (same_street_number == nullptr) same_street_number = &hit;
    }
  }
  if (same_street_number != nullptr) return *same_street_number;
  if (first != nullptr) return *first;
  return std::nullopt;
}

}  // namespace korvane::telia
