// Business days and delivery dates on the time-zone database.
#include "internal/backend/telia/delivery_date.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace korvane::telia {
namespace {

using Nanos = std::chrono::nanoseconds;
using LocalTime = date::local_time<Nanos>;

// UTC stands in for a missing zone.
LocalTime toLocal(ZonedInstant t) {
  if (t.Zone == nullptr) {
    return LocalTime{t.Instant.time_since_epoch()};
  }
  return t.Zone->to_local(t.Instant);
}

// The instant a local clock reading means in `zone`. For a reading the zone skips
// or repeats, the offset in force before the change applies: a skipped 02:30 is
// 03:30 after it, a repeated one its first occurrence.
ZonedInstant fromLocal(LocalTime local, const date::time_zone* zone) {
  if (zone == nullptr) {
    return {core::TimePoint{local.time_since_epoch()}, nullptr};
  }
  const auto info = zone->get_info(date::floor<std::chrono::seconds>(local));
  return {core::TimePoint{local.time_since_epoch() - info.first.offset}, zone};
}

const date::time_zone* zoneOrUTC(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

const date::time_zone* localZone() {
  // The same order the C library follows: TZ first (a leading ':' allowed), then
  // the system's configured zone.
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view name = tz;
    if (!name.empty() && name.front() == ':') {
      name.remove_prefix(1);
    }
    return name.empty() ? nullptr : zoneOrUTC(name);
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

ZonedInstant nowLocal() { return {std::chrono::time_point_cast<Nanos>(std::chrono::system_clock::now()), localZone()}; }

ZonedInstant addCalendarDays(ZonedInstant start, int days) {
  if (start.IsZero() || days == 0) {
    return start;
  }
  const LocalTime local = toLocal(start);
  return fromLocal(local + date::days{days}, start.Zone);
}

ZonedInstant addBusinessDays(ZonedInstant start, int n) {
  // One day at a time, each from the instant the last step gave: a step that
  // lands in a skipped hour moves the clock time for the steps after it.
  if (start.IsZero()) {
    return start;
  }
  ZonedInstant t = start;
  while (n > 0) {
    t = addCalendarDays(t, 1);
    const date::weekday wd{date::floor<date::days>(toLocal(t))};
    if (wd != date::Saturday && wd != date::Sunday) {
      --n;
    }
  }
  return t;
}

std::string formatCalendarDate(ZonedInstant t) {
  const date::year_month_day ymd{date::floor<date::days>(toLocal(t))};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

core::Status validateDeliveryDate(ZonedInstant date, ZonedInstant now) {
  if (date.IsZero()) {
    return {};
  }
  if (date.Instant < now.Instant) {
    return core::Fail(core::Errorf("delivery date {} is in the past", formatCalendarDate(date)));
  }
  const ZonedInstant minimum = addBusinessDays(now, kMinimumLeadBusinessDays);
  if (date.Instant < minimum.Instant) {
    return core::Fail(core::Errorf("delivery date {} is before minimum lead time of {} business days ({})",
                                   formatCalendarDate(date), kMinimumLeadBusinessDays, formatCalendarDate(minimum)));
  }
  return {};
}

}  // namespace korvane::telia
