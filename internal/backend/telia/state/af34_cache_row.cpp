// Negative rows and the offers text of AF34 cache rows.

#include "internal/backend/telia/state/af34_cache_row.hpp"

#include <algorithm>

#include "internal/backend/telia/state/address_key.hpp"
#include "internal/backend/telia/state/twf_offer_levels.hpp"

namespace korvane::telia {

// An exact, case-sensitive match. fullUpsertParams uses it to decide whether the row's last
// timestamp is written.
bool isNegativeCacheSource(std::string_view source) {
  return source == kSourceAF34NotFound || source == kSourceBFFNotFound;
}

// The same address always gives the same id, so a repeated miss hits the same point_id in the
// upsert. Storgatan, 5, no entrance, Lund gives "NF-STORGATAN-5--LUND". Number and entrance keep
// their case, so 5a and 5A are two ids.
std::string NegativeCachePointID(std::string_view street, std::string_view number, std::string_view entrance,
                                 std::string_view city) {
  std::string id = "NF-";
  id += UpperText(street);
  id += '-';
  id += number;
  id += '-';
  id += entrance;
  id += '-';
  id += UpperText(city);
  return id;
}

std::vector<std::string> parseTWFOffers(std::string_view offers) {
  std::vector<std::string> names;
  for (auto& offer : ParseTWFOfferLevels(offers)) {
    // Levels play no part in the comparison: "A MRC=1 NRC=2; B MRC=1 NRC=1; A MRC=3 NRC=1" gives A
    // and B.
    if (offer.Product.empty() || std::find(names.begin(), names.end(), offer.Product) != names.end()) {
      continue;
    }
    names.push_back(std::move(offer.Product));
  }
  return names;
}

}  // namespace korvane::telia
