// The throttle settings from the environment with their messages, and the wait
// across a day in Stockholm, the two days the clocks change included.

#include "internal/queueworker/rate_limiter.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "internal/core/time_format.hpp"

namespace korvane::queueworker {
namespace {

using std::chrono::seconds;

// Pairs the loaded settings with the text the loader reported, so that a test can check both from
// one call.
struct Loaded {
  BFFRateLimiter limiter;
  std::string messages;
};

// The environment is passed in as NAME=value entries, so the tests do not depend on the real one.
// Messages are joined with nothing between them, which means the line feeds in the expected texts
// come from the loader.
Loaded load(std::vector<std::string> env) {
  Loaded out;
  out.limiter = LoadBFFRateLimiter(env, [&](std::string_view line) { out.messages += line; });
  return out;
}

TEST(LoadBFFRateLimiter, Defaults) {
  // A variable that is set but empty must act like one that is missing: the default applies and
  // nothing is reported.
  for (const auto& env : {std::vector<std::string>{},
                          std::vector<std::string>{"BFF_QUEUE_BUSINESS_RATE=", "BFF_QUEUE_BUSINESS_HOURS_START=",
                                                   "BFF_QUEUE_BUSINESS_HOURS_END=", "BFF_QUEUE_BUSINESS_TZ="}}) {
    const auto got = load(env);
    EXPECT_EQ(got.messages, "");
    EXPECT_EQ(got.limiter.Interval, seconds(10));
    EXPECT_EQ(got.limiter.StartHour, 7);
    EXPECT_EQ(got.limiter.EndHour, 17);
    EXPECT_EQ(LocationName(got.limiter), "Europe/Stockholm");
  }
}

TEST(LoadBFFRateLimiter, ValuesAndMessages) {
  // Only the variable and its message are required. The other members default to the loader's
  // defaults, so a row with a rejected value also checks that the setting keeps its default.
  struct Case {
    std::string var;
    std::string message;  // "" for none
    core::Duration interval = seconds(10);
    int start = 7;
    int end = 17;
    std::string zone = "Europe/Stockholm";
  } cases[] = {
      {"BFF_QUEUE_BUSINESS_RATE=2m30s", "", std::chrono::seconds(150)},
      {"BFF_QUEUE_BUSINESS_RATE=0", "", core::Duration::zero()},
      {"BFF_QUEUE_BUSINESS_RATE=-5s", "", seconds(-5)},
      {"BFF_QUEUE_BUSINESS_RATE=10",
       "rate-limiter: ignoring unparseable BFF_QUEUE_BUSINESS_RATE=\"10\": missing unit in duration \"10\"\n"},
      {"BFF_QUEUE_BUSINESS_RATE=fast",
       "rate-limiter: ignoring unparseable BFF_QUEUE_BUSINESS_RATE=\"fast\": invalid duration \"fast\"\n"},
      {"BFF_QUEUE_BUSINESS_HOURS_START=0", "", seconds(10), 0},
      {"BFF_QUEUE_BUSINESS_HOURS_START=23", "", seconds(10), 23},
      {"BFF_QUEUE_BUSINESS_HOURS_START=24",
       "rate-limiter: ignoring out-of-range BFF_QUEUE_BUSINESS_HOURS_START=\"24\"\n"},
      {"BFF_QUEUE_BUSINESS_HOURS_START=-1",
       "rate-limiter: ignoring out-of-range BFF_QUEUE_BUSINESS_HOURS_START=\"-1\"\n"},
      {"BFF_QUEUE_BUSINESS_HOURS_START=early",
       "rate-limiter: ignoring out-of-range BFF_QUEUE_BUSINESS_HOURS_START=\"early\"\n"},
      {"BFF_QUEUE_BUSINESS_HOURS_END=24", "", seconds(10), 7, 24},
      {"BFF_QUEUE_BUSINESS_HOURS_END=25", "rate-limiter: ignoring out-of-range BFF_QUEUE_BUSINESS_HOURS_END=\"25\"\n"},
      {"BFF_QUEUE_BUSINESS_HOURS_END= 9", "rate-limiter: ignoring out-of-range BFF_QUEUE_BUSINESS_HOURS_END=\" 9\"\n"},
      {"BFF_QUEUE_BUSINESS_TZ=America/New_York", "", seconds(10), 7, 17, "America/New_York"},
      {"BFF_QUEUE_BUSINESS_TZ=UTC", "", seconds(10), 7, 17, "UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var);
    // Each row sets one variable, so a change in any of the other settings would show up as well.
    const auto got = load({c.var});
    EXPECT_EQ(got.messages, c.message);
    // A zero or negative rate such as -5s is accepted and kept as it is, without a message;
    // BusinessHoursThrottle later treats it as no throttling.
    EXPECT_EQ(got.limiter.Interval, c.interval);
    EXPECT_EQ(got.limiter.StartHour, c.start);
    // The end hour may be 24, meaning midnight, while the start hour stops at 23. Parsing is
    // strict: " 9" is refused for its leading space.
    EXPECT_EQ(got.limiter.EndHour, c.end);
    EXPECT_EQ(LocationName(got.limiter), c.zone);
  }
}

TEST(LoadBFFRateLimiter, UnknownZoneFallsBackToUTC) {
  const auto got = load({"BFF_QUEUE_BUSINESS_TZ=Mars/Olympus"});
  // A null Location stands for UTC, and LocationName reports it by that name. This differs from an
  // unset variable, which gives Europe/Stockholm.
  EXPECT_EQ(got.limiter.Location, nullptr);
  EXPECT_EQ(LocationName(got.limiter), "UTC");
  // The text inside the parentheses is the reason the lookup failed and may vary, so only the
  // parts around it are compared.
  EXPECT_TRUE(got.messages.starts_with("rate-limiter: timezone \"Mars/Olympus\" unavailable ("));
  EXPECT_TRUE(got.messages.ends_with("); falling back to UTC\n"));
}

// Builds an instant from UTC calendar fields, so a Stockholm time must be converted by the caller:
// 07:00 in January is written as 6 and in June as 5.
core::TimePoint utc(int y, int mo, int d, int h, int mi, int s) {
  return core::TimePoint(std::chrono::sys_days(std::chrono::year(y) / mo / d).time_since_epoch() +
                         std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s));
}

TEST(BusinessHoursThrottle, WaitsOnlyInsideTheWindow) {
  BFFRateLimiter stockholm;
  // Only the zone is set; the 10 s interval and the hours 7 to 17 are the defaults of the type.
  // locate_zone returns a pointer into the library's zone database, which the limiter does not
  // own.
  stockholm.Location = date::locate_zone("Europe/Stockholm");
  // The last claim 3 seconds before "now"; the default 10 s interval.
  struct Case {
    const char* name;
    core::TimePoint now;
    core::Duration want;
  } cases[] = {
      // A winter day (UTC+1).
      {"06:59:59 CET", utc(2026, 1, 14, 5, 59, 59), core::Duration::zero()},
      {"07:00:00 CET", utc(2026, 1, 14, 6, 0, 0), seconds(7)},
      {"16:59:59 CET", utc(2026, 1, 14, 15, 59, 59), seconds(7)},
      {"17:00:00 CET", utc(2026, 1, 14, 16, 0, 0), core::Duration::zero()},
      // A summer day (UTC+2).
      {"07:00:00 CEST", utc(2026, 6, 10, 5, 0, 0), seconds(7)},
      {"06:00:00 UTC = 08:00 CEST", utc(2026, 6, 10, 6, 0, 0), seconds(7)},
      {"17:00:00 CEST", utc(2026, 6, 10, 15, 0, 0), core::Duration::zero()},
      // 29 March 2026: 02:00 CET becomes 03:00 CEST.
      {"spring: 06:59:59 CEST", utc(2026, 3, 29, 4, 59, 59), core::Duration::zero()},
      {"spring: 07:00:00 CEST", utc(2026, 3, 29, 5, 0, 0), seconds(7)},
      {"spring: 16:59:59 CEST", utc(2026, 3, 29, 14, 59, 59), seconds(7)},
      {"spring: 17:00:00 CEST", utc(2026, 3, 29, 15, 0, 0), core::Duration::zero()},
      // 25 October 2026: 03:00 CEST becomes 02:00 CET.
      {"autumn: 06:59:59 CET", utc(2026, 10, 25, 5, 59, 59), core::Duration::zero()},
      {"autumn: 07:00:00 CET", utc(2026, 10, 25, 6, 0, 0), seconds(7)},
      {"autumn: 16:59:59 CET", utc(2026, 10, 25, 15, 59, 59), seconds(7)},
      {"autumn: 17:00:00 CET", utc(2026, 10, 25, 16, 0, 0), core::Duration::zero()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Inside the window the wait is the interval minus the time since the last claim, 10 - 3 = 7
    // s. The start hour belongs to the window and the end hour does not: 07:00:00 waits and
    // 17:00:00 does not.
    EXPECT_EQ(BusinessHoursThrottle(c.now, c.now - seconds(3), stockholm), c.want);
  }
}

// A window over the hour the clocks skip or repeat: on the spring day no instant
// is 02:xx local time, on the autumn day two hours are.
TEST(BusinessHoursThrottle, WindowAtTheChangeHour) {
  BFFRateLimiter night;
  night.Location = date::locate_zone("Europe/Stockholm");
  // The window is the single hour from 02:00 up to 03:00 local time. In spring the clock goes from
  // 01:59 to 03:00 and never enters it; in autumn it stays inside from 00:00 to 02:00 UTC.
  night.StartHour = 2;
  night.EndHour = 3;
  struct Case {
    const char* name;
    core::TimePoint now;
    bool waits;
  } cases[] = {
      {"spring 00:59 UTC = 01:59 CET", utc(2026, 3, 29, 0, 59, 0), false},
      {"spring 01:00 UTC = 03:00 CEST", utc(2026, 3, 29, 1, 0, 0), false},
      {"autumn 00:00 UTC = 02:00 CEST", utc(2026, 10, 25, 0, 0, 0), true},
      {"autumn 00:59 UTC = 02:59 CEST", utc(2026, 10, 25, 0, 59, 0), true},
      {"autumn 01:00 UTC = 02:00 CET", utc(2026, 10, 25, 1, 0, 0), true},
      {"autumn 02:00 UTC = 03:00 CET", utc(2026, 10, 25, 2, 0, 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last claim was one second ago, so any instant inside the window leaves a wait of 9 s.
    // Only its being above zero matters here.
    EXPECT_EQ(BusinessHoursThrottle(c.now, c.now - seconds(1), night) > core::Duration::zero(), c.waits);
  }
}

TEST(BusinessHoursThrottle, Rules) {
  BFFRateLimiter stockholm;
  stockholm.Location = date::locate_zone("Europe/Stockholm");
  // 12:00 in Stockholm, well inside the default window, so a zero below comes from the rule under
  // test and not from the hour.
  const auto noon = utc(2026, 1, 14, 11, 0, 0);
  EXPECT_EQ(BusinessHoursThrottle(noon, std::nullopt, stockholm), core::Duration::zero()) << "first claim";
  // 30 s have passed and the interval is 10 s; the result is held at zero instead of becoming -20
  // s.
  EXPECT_EQ(BusinessHoursThrottle(noon, noon - seconds(30), stockholm), core::Duration::zero()) << "long lookup";
  // 16:59:58 with the last claim 2 s earlier: 8 s, although the wait ends after 17:00.
  const auto late = utc(2026, 1, 14, 15, 59, 58);
  EXPECT_EQ(BusinessHoursThrottle(late, late - seconds(2), stockholm), seconds(8));

  // An interval of zero or less switches the throttle off, even one second after a claim in the
  // middle of the window.
  for (auto rate : {core::Duration::zero(), core::Duration(seconds(-5))}) {
    BFFRateLimiter off = stockholm;
    off.Interval = rate;
    EXPECT_EQ(BusinessHoursThrottle(noon, noon - seconds(1), off), core::Duration::zero());
  }
  // A start later than the end does not wrap past midnight: 22 to 6 is an empty window, and the
  // loop checks each hour of a day to show that none of them waits.
  BFFRateLimiter reversed = stockholm;
  reversed.StartHour = 22;
  reversed.EndHour = 6;
  for (int h = 0; h < 24; ++h) {
    const auto now = utc(2026, 1, 14, h, 30, 0);
    EXPECT_EQ(BusinessHoursThrottle(now, now - seconds(1), reversed), core::Duration::zero()) << h;
  }
  // An end of 24 keeps the last hour of the day in the window, so 23:59 still waits 10 - 4 = 6 s.
  BFFRateLimiter until_midnight = stockholm;
  until_midnight.EndHour = 24;
  const auto late_evening = utc(2026, 1, 14, 22, 59, 0);  // 23:59 CET
  EXPECT_EQ(BusinessHoursThrottle(late_evening, late_evening - seconds(4), until_midnight), seconds(6));
  BFFRateLimiter in_utc;                            // no location: hours in UTC
  const auto six_utc = utc(2026, 1, 14, 6, 30, 0);  // 07:30 Stockholm, 06:30 UTC
  // The same instant gives two results: 06:30 in UTC is before the start hour and does not wait,
  // while 07:30 in Stockholm is inside the window and waits 10 - 1 = 9 s.
  EXPECT_EQ(BusinessHoursThrottle(six_utc, six_utc - seconds(1), in_utc), core::Duration::zero());
  EXPECT_EQ(BusinessHoursThrottle(six_utc, six_utc - seconds(1), stockholm), seconds(9));
}

}  // namespace
}  // namespace korvane::queueworker
