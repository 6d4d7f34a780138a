#pragma once
// The Ability write-back: the A-side capacity of a priced Ability answer, as it is
// written into the AF34 cache (AF34CacheStore::UpsertTWFFromAbility).

#include <cstdint>
#include <string>

#include "internal/core/time_format.hpp"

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

}  // namespace korvane::telia
