#pragma once
// The Ability write-back: the A-side capacity of a priced Ability answer, as it is
// written into the AF34 cache (AF34CacheStore::UpsertTWFFromAbility).

#include <cstdint>
#include <optional>
#include <string>

#include "internal/backend/telia/ability_records.hpp"
#include "internal/core/time_format.hpp"
#include "internal/models/telia.hpp"

namespace korvane::telia {

struct TWFWriteback {
  std::string PointID;  // of the quote's address; may be empty
  std::string Street;
  std::string Number;
  std::string City;
  std::string ConnectionPoint;  // name of the chosen NTP
  std::string Walkway;
  std::int64_t FreeSingle = 0;
  std::int64_t FreePair = 0;
  std::int64_t CapacityColor = 0;  // 1 when the NTP has any free fibre, else 2
  std::int64_t DeliveryDays = 0;
  core::TimePoint When = core::kZeroTime;  // stored as twf_refreshed_at and updated_at

  bool operator==(const TWFWriteback&) const = default;
};

// The write-back of a priced Ability answer to a stored quote, at `when`; none
// unless there are a quote and an answer that is neither pending nor unavailable,
// has accepted A-side NTPs, is priced (a non-zero total, or a product with a price
// option) and the quote names a point id or both street and city. The NTP chosen
// is the first with the most free fibres (single plus pairs).
std::optional<TWFWriteback> BuildTWFWriteback(const models::TeliaAbilityQuoteInfo* quote,
                                              const TWFAbilityResponse* answer, core::TimePoint when);

}  // namespace korvane::telia
