#pragma once
// The business-hours throttle of the queue workers: inside a daily window (the
// supplier's office hours) a worker starts at most one item per interval; outside
// it the worker runs at full speed. Settings come from the environment once per
// worker start.

#include <optional>
#include <string>

#include "internal/config/environment.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/time_format.hpp"

namespace date {
class time_zone;
}  // namespace date

namespace korvane::queueworker {

struct BFFRateLimiter {
  // Least time between the starts of two items inside the window; zero or less
  // switches the throttle off.
  core::Duration Interval = std::chrono::seconds(10);
  int StartHour = 7;  // 0 to 23: first hour of the window
  int EndHour = 17;   // 0 to 24: the window ends at the start of this hour
  // The zone hours are counted in; nullptr means UTC. Zones come from the
  // time-zone database and live as long as the process.
  const date::time_zone* Location = nullptr;
};

// The zone's IANA name, "UTC" for nullptr.
std::string LocationName(const BFFRateLimiter& limiter);

// Reads BFF_QUEUE_BUSINESS_RATE (a duration, default 10s), _HOURS_START (0-23,
// default 7), _HOURS_END (0-24, default 17) and _TZ (default Europe/Stockholm).
// Unset or empty means the default, silently; a value that is not accepted writes
// one "rate-limiter: ..." line to `warn` and falls back (an unknown zone to UTC).
// Never fails.
BFFRateLimiter LoadBFFRateLimiter(const config::Environment& env, const config::WarningOutput& warn);

// How long to wait before the next item may start, given the start of the last
// one (none before the first item): inside the window the rest of the interval,
// otherwise zero.
core::Duration BusinessHoursThrottle(core::TimePoint now, std::optional<core::TimePoint> last_claim,
                                     const BFFRateLimiter& limiter);

}  // namespace korvane::queueworker
