#include "internal/core/time_format.hpp"

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

using namespace std::chrono;

TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatRFC3339(c.t, c.offset, c.fraction), c.want);
  }
}

TEST(TimeFormatTest, LocalOffsetFollowsTZ) {
  setenv("TZ", "Europe/Stockholm", 1);
  tzset();
  EXPECT_EQ(LocalOffset(at(2025, 1, 15, 12, 0, 0, 0)), hours{1});
  EXPECT_EQ(LocalOffset(at(2025, 7, 15, 12, 0, 0, 0)), hours{2});
  EXPECT_EQ(FormatMillisLocal(at(2025, 7, 15, 7, 5, 3, 0)), "2025-07-15T09:05:03.000+02:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatMillisLocal(at(2025, 7, 15, 7, 5, 3, 0)), "2025-07-15T07:05:03.000Z");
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
  for (const char* bad : {"", "2025-03-01", "2025-03-01 13:05:09Z", "2025-03-01T13:05:09", "2025-02-30T00:00:00Z",
                          "2025-03-01T13:05:09.Z", "2025-03-01T13:05:09.1234567891Z", "2025-03-01T13:05:09+1:00",
                          "3000-01-01T00:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseRFC3339(bad).has_value());
  }
}

}  // namespace
}  // namespace korvane::core
