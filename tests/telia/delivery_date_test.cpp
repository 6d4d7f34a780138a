// Lead-time rules on a fixed clock in Europe/Stockholm: business days from each
// weekday, across the March DST change, the minimum and one second before it,
// past and missing dates, and the local zone taken from TZ.
#include "internal/backend/telia/delivery_date.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

namespace korvane::telia {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const date::time_zone* stockholm() { return date::locate_zone("Europe/Stockholm"); }

// A clock reading in Stockholm (the first occurrence when the autumn change
// repeats it).
ZonedInstant at(int y, unsigned m, unsigned d, int h, int min = 0, int s = 0) {
  const auto local = date::local_days{date::year{y} / m / d} + hours{h} + minutes{min} + seconds{s};
  const auto sys = stockholm()->to_sys(local, date::choose::earliest);
  return {core::TimePoint{std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch())}, stockholm()};
}

ZonedInstant utc(int y, unsigned m, unsigned d, int h, int min = 0) {
  const auto sys = date::sys_days{date::year{y} / m / d} + hours{h} + minutes{min};
  return {core::TimePoint{std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch())}, nullptr};
}

std::string iso(ZonedInstant t) {
  return date::format("%F %T %Z",
                      date::make_zoned(t.Zone ? t.Zone : date::locate_zone("UTC"), date::floor<seconds>(t.Instant)));
}

TEST(DeliveryDateTest, MinimumLeadTimeFromEachKindOfDay) {
  // March 2025: the 7th is a Friday; summer time starts Sunday the 30th at 02:00.
  struct Case {
    std::string name;
    ZonedInstant now;
    ZonedInstant want;
  };
  const std::vector<Case> cases = {
      {"Friday", at(2025, 3, 7, 10), at(2025, 3, 14, 10)},
      {"Saturday", at(2025, 3, 8, 10), at(2025, 3, 14, 10)},
      {"Sunday", at(2025, 3, 9, 23, 59, 59), at(2025, 3, 14, 23, 59, 59)},
      {"Wednesday", at(2025, 3, 5, 10), at(2025, 3, 12, 10)},
      {"Monday", at(2025, 3, 3, 0), at(2025, 3, 10, 0)},
      // The same clock time after the change: 23 hours fewer than five days.
      {"Friday before the DST change", at(2025, 3, 28, 10), at(2025, 4, 4, 10)},
      // Sunday 02:30 does not exist; from there on the steps keep 03:30.
      {"a clock time the change skips", at(2025, 3, 28, 2, 30), at(2025, 4, 4, 3, 30)},
      {"October change, repeated hour", at(2025, 10, 24, 2, 30), at(2025, 10, 31, 2, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ZonedInstant got = addBusinessDays(c.now, kMinimumLeadBusinessDays);
    EXPECT_EQ(iso(got), iso(c.want));
    EXPECT_EQ(got.Zone, stockholm());
  }
  const auto dst = addBusinessDays(at(2025, 3, 28, 10), 5);
  EXPECT_EQ(iso({dst.Instant, nullptr}), "2025-04-04 08:00:00 UTC");
  EXPECT_EQ(addBusinessDays(at(2025, 3, 7, 10), 0), at(2025, 3, 7, 10));
  EXPECT_EQ(addBusinessDays(at(2025, 3, 7, 10), -2), at(2025, 3, 7, 10));
}

TEST(DeliveryDateTest, ValidateAgainstAFixedClock) {
  const ZonedInstant now = at(2025, 3, 7, 10);  // Friday; minimum Friday 14 March 10:00
  struct Case {
    std::string name;
    ZonedInstant date;
    std::string want_error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"missing date", ZonedInstant{}, ""},
      {"the minimum itself", at(2025, 3, 14, 10), ""},
      {"one second before the minimum", at(2025, 3, 14, 9, 59, 59),
       "delivery date 2025-03-14 is before minimum lead time of 5 business days (2025-03-14)"},
      {"midnight of the minimum's day", at(2025, 3, 14, 0),
       "delivery date 2025-03-14 is before minimum lead time of 5 business days (2025-03-14)"},
      {"tomorrow", at(2025, 3, 8, 10),
       "delivery date 2025-03-08 is before minimum lead time of 5 business days (2025-03-14)"},
      {"a Saturday after the minimum", at(2025, 3, 15, 9), ""},
      {"now itself", now, "delivery date 2025-03-07 is before minimum lead time of 5 business days (2025-03-14)"},
      {"one second before now", at(2025, 3, 7, 9, 59, 59), "delivery date 2025-03-07 is in the past"},
      {"long past", at(2024, 12, 24, 12), "delivery date 2024-12-24 is in the past"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto st = validateDeliveryDate(c.date, now);
    if (c.want_error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().Message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Message(), c.want_error);
    }
  }
}

// The past date is printed in its own zone, the minimum in now's.
TEST(DeliveryDateTest, DatesPrintInTheirOwnZone) {
  const ZonedInstant now = at(2025, 3, 7, 0, 30);  // 23:30 UTC the day before
  const ZonedInstant just_before{now.Instant - seconds{1}, nullptr};
  EXPECT_EQ(validateDeliveryDate(just_before, now).error().Message(), "delivery date 2025-03-06 is in the past");
  EXPECT_EQ(validateDeliveryDate({just_before.Instant, stockholm()}, now).error().Message(),
            "delivery date 2025-03-07 is in the past");
  // The minimum is 14 March 00:30 in Stockholm (23:30 UTC on the 13th).
  EXPECT_TRUE(validateDeliveryDate(utc(2025, 3, 14, 0), now).has_value());
  EXPECT_EQ(validateDeliveryDate(utc(2025, 3, 13, 23, 0), now).error().Message(),
            "delivery date 2025-03-13 is before minimum lead time of 5 business days (2025-03-14)");
}

TEST(DeliveryDateTest, CalendarDaysKeepTheLocalClockTime) {
  EXPECT_EQ(iso(addCalendarDays(at(2025, 3, 7, 10), 30)), iso(at(2025, 4, 6, 10)));
  EXPECT_EQ(iso({addCalendarDays(at(2025, 3, 7, 10), 30).Instant, nullptr}), "2025-04-06 08:00:00 UTC");
  EXPECT_EQ(iso(addCalendarDays(utc(2025, 3, 7, 10), 30)), "2025-04-06 10:00:00 UTC");
  EXPECT_TRUE(addCalendarDays(ZonedInstant{}, 30).IsZero());
}

// The process's zone comes from TZ as the C library reads it.
TEST(DeliveryDateTest, LocalZoneFollowsTZ) {
  const char* saved = std::getenv("TZ");
  const std::string old = saved ? saved : "";
  setenv("TZ", "Europe/Stockholm", 1);
  EXPECT_EQ(localZone(), stockholm());
  setenv("TZ", ":Europe/Stockholm", 1);
  EXPECT_EQ(localZone(), stockholm());
  setenv("TZ", "", 1);
  EXPECT_EQ(localZone(), nullptr);
  setenv("TZ", "No/Such_Zone", 1);
  EXPECT_EQ(localZone(), nullptr);
  if (saved) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace
}  // namespace korvane::telia
