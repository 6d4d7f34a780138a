#pragma once
// An instant together with the time zone it was given in, for the order lead-time
// rules: business days are counted on the calendar of a zone, and a date is printed
// in the zone it came in.

#include "internal/core/time_format.hpp"

namespace date {
class time_zone;
}  // namespace date

namespace korvane::telia {

struct ZonedInstant {
  core::TimePoint Instant = core::kZeroTime;
  // nullptr means UTC. Zones come from the time-zone database and live as long as
  // the process.
  const date::time_zone* Zone = nullptr;

  bool IsZero() const { return core::IsZeroTime(Instant); }
  bool operator==(const ZonedInstant&) const = default;
};

}  // namespace korvane::telia
