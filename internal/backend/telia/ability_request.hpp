#pragma once
// The Ability request document (NEBI AbilityRequest 7.0): whether, and at what
// price, Telia can deliver a fibre access to one address, optionally towards one
// B-side node. Building never fails; every value from the request or the client
// is escaped.

#include <string>

#include "internal/backend/telia/ability_records.hpp"
#include "internal/backend/telia/document_text.hpp"
#include "internal/backend/telia/envelope.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::telia {

// Defaults of a request that leaves them empty.
inline constexpr std::string_view kDefaultAbilityProduct = "Telia Wholesale Fiber";
inline constexpr std::string_view kDefaultAbilityOffer = "Multi User";
// The service package of the seven-value shorthand GetTWFQuote.
inline constexpr std::string_view kDefaultServicePackage = "SERVICEPAKET_2";

// The bd:AbilityRequest element. `now` makes the customer reference of a request
// without one ("REF-" and the Unix time in milliseconds).
std::string buildAbilityRequestBody(const TWFAbilityRequest& req, const BuyerDefaults& buyer, core::TimePoint now);

// The whole envelope: the Ability header with `stamp`, around the document.
std::string buildAbilityRequest(const TWFAbilityRequest& req, const BuyerDefaults& buyer,
                                const HeaderSettings& settings, const HeaderStamp& stamp, core::TimePoint now);

}  // namespace korvane::telia
