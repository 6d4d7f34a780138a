/*
 * Checks writing and reading RFC 3339 times, with the most care at the ends of TimePoint's range,
 * where adding an offset could overflow. Fixed tables cover the formatter and the parser, and
 * round trips then tie the two together. The local-time tests set the process-wide TZ variable and
 * leave it at UTC, so they replace whatever zone was set before.
 */
#include "internal/core/time_format.hpp"

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

using namespace std::chrono;

// Builds an instant from UTC fields. The nanoseconds come on top of the whole second, so
// 120'000'000 means .12.
TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

// Milliseconds are cut, not rounded: 999'999'999 ns prints as .999, so the second never carries
// over. The nanosecond form drops trailing zeros, and the whole fraction when it is zero. The zero
// time ignores the offset and prints as UTC, while one nanosecond later is an ordinary instant in
// 1677.
TEST(TimeFormatTest, Forms) {
  struct Case {
    TimePoint t;
    seconds offset;
    Fraction fraction;
    const char* want;
  } cases[] = {
      {at(2025, 3, 1, 7, 5, 3, 0), hours{2}, Fraction::Millis, "2025-03-01T09:05:03.000+02:00"},
      {at(2025, 3, 1, 9, 5, 3, 0), seconds{0}, Fraction::Millis, "2025-03-01T09:05:03.000Z"},
      {at(2025, 3, 1, 13, 5, 9, 120'000'000), hours{1}, Fraction::Millis, "2025-03-01T14:05:09.120+01:00"},
      {at(2025, 1, 1, 0, 30, 0, 999'999'999), -minutes{90}, Fraction::Millis, "2024-12-31T23:00:00.999-01:30"},
      {at(2025, 3, 1, 13, 5, 9, 120'000'000), seconds{0}, Fraction::Nano, "2025-03-01T13:05:09.12Z"},
      {at(2025, 3, 1, 13, 5, 9, 0), seconds{0}, Fraction::Nano, "2025-03-01T13:05:09Z"},
      {at(2025, 3, 1, 13, 5, 9, 1), hours{1}, Fraction::Nano, "2025-03-01T14:05:09.000000001+01:00"},
      {kZeroTime, seconds{0}, Fraction::Nano, "0001-01-01T00:00:00Z"},
      {kZeroTime, hours{2}, Fraction::Nano, "0001-01-01T00:00:00Z"},
      {kZeroTime, hours{2}, Fraction::Millis, "0001-01-01T00:00:00.000Z"},
      {TimePoint{}, seconds{0}, Fraction::Nano, "1970-01-01T00:00:00Z"},
      // The ends of TimePoint's range, shifted past them by the offset.
      {TimePoint::max(), hours{1}, Fraction::Nano, "2262-04-12T00:47:16.854775807+01:00"},
      {TimePoint::max(), hours{14}, Fraction::Millis, "2262-04-12T13:47:16.854+14:00"},
      {TimePoint::max(), seconds{0}, Fraction::Nano, "2262-04-11T23:47:16.854775807Z"},
      {kZeroTime + nanoseconds{1}, seconds{0}, Fraction::Nano, "1677-09-21T00:12:43.145224193Z"},
      {kZeroTime + nanoseconds{1}, -hours{1}, Fraction::Nano, "1677-09-20T23:12:43.145224193-01:00"},
      {kZeroTime + nanoseconds{1}, -hours{12}, Fraction::Millis, "1677-09-20T12:12:43.145-12:00"},
      {kZeroTime + nanoseconds{1}, hours{1}, Fraction::Millis, "1677-09-21T01:12:43.145+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatRFC3339(c.t, c.offset, c.fraction), c.want);
  }
}

TEST(TimeFormatTest, LocalOffsetFollowsTZ) {
  setenv("TZ", "Europe/Stockholm", 1);
  // Makes the C library take up the new TZ value; changing the variable alone does not promise
  // that.
  tzset();
  EXPECT_EQ(LocalOffset(at(2025, 1, 15, 12, 0, 0, 0)), hours{1});
  EXPECT_EQ(LocalOffset(at(2025, 7, 15, 12, 0, 0, 0)), hours{2});
  EXPECT_EQ(FormatMillisLocal(at(2025, 7, 15, 7, 5, 3, 0)), "2025-07-15T09:05:03.000+02:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatMillisLocal(at(2025, 7, 15, 7, 5, 3, 0)), "2025-07-15T07:05:03.000Z");
}

// Stamps in the same second, across seconds, back again, over a change of offset
// and after a change of zone: each as the full form writes it.
TEST(TimeFormatTest, LocalMillisWithinAndAcrossSeconds) {
  // The order matters: the fifth stamp returns to an earlier second, so anything carried over from
  // the previous call would show.
  const TimePoint stamps[] = {
      at(2025, 7, 15, 7, 5, 3, 0),
      at(2025, 7, 15, 7, 5, 3, 7'000'000),
      at(2025, 7, 15, 7, 5, 3, 999'999'999),
      at(2025, 7, 15, 7, 5, 4, 5'000'000),
      at(2025, 7, 15, 7, 5, 3, 120'000'000),
      // Stockholm leaves summer time at 01:00 UTC.
      at(2025, 10, 26, 0, 59, 59, 998'000'000),
      at(2025, 10, 26, 1, 0, 0, 1'000'000),
      at(1970, 1, 1, 0, 0, 0, 42'000'000),
  };
  // Stockholm comes last as well as first, both to test the way back and because the check after
  // the loop needs that zone.
  for (const char* zone : {"Europe/Stockholm", "UTC", "Europe/Stockholm"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (const TimePoint t : stamps) {
      const std::string want = FormatRFC3339(t, LocalOffset(t), Fraction::Millis);
      SCOPED_TRACE(std::string(zone) + " " + want);
      EXPECT_EQ(FormatMillisLocal(t), want);
    }
  }
  // The loop takes its expected text from LocalOffset, so this literal is an independent check.
  // One second earlier the local clock stood at 02:59:59+02:00; here it is back at 02:00.
  EXPECT_EQ(FormatMillisLocal(at(2025, 10, 26, 1, 0, 0, 1'000'000)), "2025-10-26T02:00:00.001+01:00");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(TimeFormatTest, ParseReadsWhatFormatWrites) {
  struct Case {
    const char* in;
    TimePoint want;
  } cases[] = {
      {"2025-03-01T13:05:09.12Z", at(2025, 3, 1, 13, 5, 9, 120'000'000)},
      {"2025-03-01T14:05:09.000000001+01:00", at(2025, 3, 1, 13, 5, 9, 1)},
      {"2024-12-31T23:00:00-01:30", at(2025, 1, 1, 0, 30, 0, 0)},
      {"0001-01-01T00:00:00Z", kZeroTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseRFC3339(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // Each differs from an accepted form in one respect, such as a day that does not exist, a tenth
  // fraction digit or a one-digit offset hour. The year 3000 is well formed but lies beyond
  // TimePoint.
  for (const char* bad : {"", "2025-03-01", "2025-03-01 13:05:09Z", "2025-03-01T13:05:09", "2025-02-30T00:00:00Z",
                          "2025-03-01T13:05:09.Z", "2025-03-01T13:05:09.1234567891Z", "2025-03-01T13:05:09+1:00",
                          "3000-01-01T00:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRFC3339(bad).has_value());
  }
}

// Whatever the parser accepts formats back to the same instant at any offset, up to
// the last accepted second at each end of the range.
TEST(TimeFormatTest, AcceptedRangeFormatsAtEveryOffset) {
  struct Case {
    const char* in;
    const char* want_plus_one;   // written at +01:00
    const char* want_minus_one;  // written at -01:00
  } cases[] = {
      {"2262-04-11T23:47:15Z", "2262-04-12T00:47:15+01:00", "2262-04-11T22:47:15-01:00"},
      {"2262-04-11T23:47:15.999999999Z", "2262-04-12T00:47:15.999999999+01:00", "2262-04-11T22:47:15.999999999-01:00"},
      {"2262-04-12T00:47:15+01:00", "2262-04-12T00:47:15+01:00", "2262-04-11T22:47:15-01:00"},
      {"1677-09-21T00:12:45Z", "1677-09-21T01:12:45+01:00", "1677-09-20T23:12:45-01:00"},
      {"1677-09-20T23:12:45-01:00", "1677-09-21T01:12:45+01:00", "1677-09-20T23:12:45-01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseRFC3339(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(FormatRFC3339Nano(*got, hours{1}), c.want_plus_one);
    EXPECT_EQ(FormatRFC3339Nano(*got, -hours{1}), c.want_minus_one);
    // Runs from -23:59 in steps of 59 minutes and ends at +23:13, so the minute part of the offset
    // keeps changing as well as the hour.
    for (int offset_minutes = -23 * 60 - 59; offset_minutes <= 23 * 60 + 59; offset_minutes += 59) {
      const std::string text = FormatRFC3339Nano(*got, minutes{offset_minutes});
      SCOPED_TRACE(text);
      auto back = ParseRFC3339(text);
      ASSERT_TRUE(back.has_value()) << back.error().Message();
      EXPECT_EQ(*back, *got);
    }
  }
  // Each is one second past the accepted range, even though TimePoint itself reaches
  // 23:47:16.854775807 on the last day. The third names the same instant as the first, so the
  // limit has to be judged after the offset is applied.
  for (const char* beyond : {"2262-04-11T23:47:16Z", "1677-09-21T00:12:44Z", "2262-04-12T00:47:16+01:00"}) {
    SCOPED_TRACE(beyond);
    EXPECT_FALSE(ParseRFC3339(beyond).has_value());
  }
}

}  // namespace
}  // namespace korvane::core
