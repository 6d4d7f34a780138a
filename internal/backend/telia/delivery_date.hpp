#pragma once
// The lead-time rules of an order: business days counted on a zone's calendar
// (Saturdays and Sundays skipped, no holiday calendar), the check of a requested
// delivery date, and the default date of an order that names none.
//
// Calendar arithmetic keeps the clock time in the instant's zone, across DST
// changes: one day after Saturday 10:00 before the March change is Sunday 10:00,
// 23 hours later. A clock time the change skips is read with the offset before it
// (02:30 becomes 03:30); one it repeats is taken at its first occurrence.

#include <string>

#include "internal/backend/telia/zoned_instant.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

// Minimum lead time of an order, and the days ahead of the default date.
inline constexpr int kMinimumLeadBusinessDays = 5;
inline constexpr int kDefaultDeliveryCalendarDays = 30;

// The process's local zone: the one TZ names (UTC when TZ is set but empty or
// unknown), else the system's. Zones live as long as the process.
const date::time_zone* localZone();

// The current instant in the local zone.
ZonedInstant nowLocal();

// The same clock time `days` calendar days later (earlier when negative), in the
// instant's zone.
ZonedInstant addCalendarDays(ZonedInstant start, int days);

// Advances day by day; a day that lands on a Saturday or Sunday in the instant's
// zone does not count. `n` <= 0 gives `start` unchanged.
ZonedInstant addBusinessDays(ZonedInstant start, int n);

// "2025-03-28": the calendar date in the instant's own zone.
std::string formatCalendarDate(ZonedInstant t);

// Nothing for the zero instant (no date requested) and for a date at or after the
// minimum of 5 business days from `now` (compared as instants: the minimum keeps
// now's clock time). Otherwise a plain error:
//   "delivery date 2025-03-20 is in the past"
//   "delivery date 2025-03-25 is before minimum lead time of 5 business days (2025-03-28)"
// with the date in its own zone and the minimum in now's zone.
[[nodiscard]] core::Status validateDeliveryDate(ZonedInstant date, ZonedInstant now);

}  // namespace korvane::telia
