#pragma once
// The offers of an AF34 cache row with their price levels, and the offering code
// of the price data that a portal product name stands for: what NTP pricing needs
// to look prices up.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::telia {

// One offer: product name and the price levels of its monthly and one-time
// charge, as the portal gave them.
struct TWFOfferLevel {
  std::string Product;
  std::string MRCLevel;
  std::string NRCLevel;

  bool operator==(const TWFOfferLevel&) const = default;
};

// One entry per non-empty ";"-separated part, in order and not de-duplicated:
// "<product> MRC=<level> NRC=<level>"; a part without " MRC=" is a product without
// levels, one without " NRC=" has no one-time level. Levels are not trimmed.
std::vector<TWFOfferLevel> ParseTWFOfferLevels(std::string_view offers);

struct DBOfferingInfo {
  std::string Offering;  // offering code of the price data
  std::string Name;      // display name

  bool operator==(const DBOfferingInfo&) const = default;
};

// The offering of a portal product name (exact, case-sensitive); (empty, false)
// for a name not in the table. "Single User" gives the code "singel_user", spelled
// so in the price data.
std::pair<DBOfferingInfo, bool> BFFProductToDBOffering(std::string_view product);

}  // namespace korvane::telia
