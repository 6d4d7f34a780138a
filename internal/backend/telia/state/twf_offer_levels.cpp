// Offer levels of a cache row and the portal-product-to-offering table.

#include "internal/backend/telia/state/twf_offer_levels.hpp"

#include <array>

#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

// The views point at string literals, so the table owns no memory. Two products share the offering
// "multi_user", so an offering cannot be turned back into one product.
struct OfferingByName {
  std::string_view product;
  std::string_view offering;
  std::string_view name;
};

// Fixed for the life of the process, so safe to read from any thread.
constexpr std::array<OfferingByName, 4> offeringInfoByName = {{
    {"Single User", "singel_user", "Single User"},
    {"Multi User", "multi_user", "Multi User"},
    {"Multi User First Fiber", "multi_user", "Multi User"},
    {"Multi User Dual", "multi_user_dual", "Multi User Dual"},
}};

// The leading space belongs to the marker: a trimmed part that starts with "MRC=" does not match
// and is taken whole as a product.
constexpr std::string_view kMRC = " MRC=";
constexpr std::string_view kNRC = " NRC=";

}  // namespace

// "A MRC=L1 NRC=L2; ;B" gives two entries: A with L1 and L2, then B with both levels empty.
std::vector<TWFOfferLevel> ParseTWFOfferLevels(std::string_view offers) {
  std::vector<TWFOfferLevel> out;
  while (!offers.empty()) {
    const auto end = offers.find(';');
    const std::string_view part = core::TrimSpace(offers.substr(0, end));
    // After the last part there is no semicolon, and the empty view ends the loop.
    offers = end == std::string_view::npos ? std::string_view() : offers.substr(end + 1);
    if (part.empty()) {
      continue;
    }
    // The one-time level is looked for only behind this marker, so "A NRC=L2" keeps its whole text
    // as the product.
    const auto mrc = part.find(kMRC);
    if (mrc == std::string_view::npos) {
      TWFOfferLevel level;
      level.Product = part;
      out.push_back(std::move(level));
      continue;
    }
    TWFOfferLevel level;
    level.Product = core::TrimSpace(part.substr(0, mrc));
    const std::string_view rest = part.substr(mrc + kMRC.size());
    if (const auto nrc = rest.find(kNRC); nrc == std::string_view::npos) {
      level.MRCLevel = rest;
    } else {
      level.MRCLevel = rest.substr(0, nrc);
      level.NRCLevel = rest.substr(nrc + kNRC.size());
    }
    out.push_back(std::move(level));
  }
  return out;
}

std::pair<DBOfferingInfo, bool> BFFProductToDBOffering(std::string_view product) {
  // At most one entry can match, since the product names in the table differ.
  for (const auto& entry : offeringInfoByName) {
    if (entry.product == product) {
      return {DBOfferingInfo{std::string(entry.offering), std::string(entry.name)}, true};
    }
  }
  return {DBOfferingInfo{}, false};
}

}  // namespace korvane::telia
