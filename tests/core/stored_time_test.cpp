/*
 * Pins down how an epoch in seconds, written as decimal text, becomes a TimePoint. The text may
 * carry up to microseconds and may lie far outside what a TimePoint holds, in which case the
 * nearest stored limit comes back instead of an error. Text in another form is refused. The limits
 * are also formatted at wide offsets.
 */
#include "internal/core/stored_time.hpp"

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

using namespace std::chrono;

TEST(StoredTimeTest, ReadsEveryStoredInstant) {
  const TimePoint y2025 = sys_days{year{2025} / 1 / 1};
  // The sign covers the fraction too: "-0.000001" has a whole part of zero and still means one
  // microsecond before the epoch.
  struct Case {
    const char* text;
    TimePoint want;
  } cases[] = {
      {"1735689600.000000", y2025},
      {"1735689600.5", y2025 + 500ms},
      {"1735689600", y2025},
      {"-0.000001", TimePoint{-1us}},
      {"0.000000", TimePoint{}},
      // The zero time is written as year 1 and reads back as the zero time.
      {"-62135596800.000000", kZeroTime},
      {"-62135596799.999999", kEarliestStoredTime},
      // Beyond what TimePoint holds: the nearest limit, never an overflow.
      {"253402214400.000000", kLatestStoredTime},     // 9999-12-31
      {"10413792000.000000", kLatestStoredTime},      // 2300-01-01
      {"9224317929600.000000", kLatestStoredTime},    // PostgreSQL's last day
      {"-210863520000.000000", kEarliestStoredTime},  // 4713 BC
      {"Infinity", kLatestStoredTime},
      {"-Infinity", kEarliestStoredTime},
      // The limits themselves read exactly.
      {"9223286400.000000", kLatestStoredTime},
      {"9223286400.000001", kLatestStoredTime},
      {"-9223200000.000000", kEarliestStoredTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseStoredEpoch(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(StoredTimeTest, LimitsFormatAtAnyOffset) {
  EXPECT_EQ(FormatRFC3339Nano(kLatestStoredTime), "2262-04-10T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(kLatestStoredTime, hours{14}), "2262-04-10T14:00:00+14:00");
  EXPECT_EQ(FormatRFC3339Nano(kEarliestStoredTime), "1677-09-23T00:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(kEarliestStoredTime, -hours{12}), "1677-09-22T12:00:00-12:00");
  // An instant clamped to the early limit must stay distinct from the zero time, which has its own
  // stored text.
  EXPECT_NE(kEarliestStoredTime, kZeroTime);
}

TEST(StoredTimeTest, RefusesWhatTheServerCannotSend) {
  // Spelling counts: "infinity" is refused although "Infinity" reads as the late limit.
  for (const char* text :
       {"", "-", ".5", "1.", "1.1234567", "1e3", " 1", "1 ", "+1", "infinity", "NaN", "1234567890123456"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseStoredEpoch(text).has_value());
  }
}

}  // namespace
}  // namespace korvane::core
