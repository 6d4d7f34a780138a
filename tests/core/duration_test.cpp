#include "internal/core/duration.hpp"

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, Format) {
  struct Case {
    Duration in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\xC2\xB5s"},
      {1500ns, "1.5\xC2\xB5s"},
      {2200us, "2.2ms"},
      {300ms, "300ms"},
      {5s, "5s"},
      {-5s, "-5s"},
      {5min, "5m0s"},
      {10min, "10m0s"},
      {3h, "3h0m0s"},
      {168h, "168h0m0s"},
      {1h + 30min + 500ms, "1h30m0.5s"},
      {Duration(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
      {Duration(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatDuration(c.in), c.want);
  }
}

TEST(DurationTest, Parse) {
  struct Case {
    const char* in;
    Duration want;
  } cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"5s", 5s},
      {"30s", 30s},
      {"1h30m", 90min},
      {"2.5s", 2500ms},
      {"-1.5h", -90min},
      {".5s", 500ms},
      {"1.s", 1s},
      {"100ns", 100ns},
      {"3us", 3us},
      {"3\xC2\xB5s", 3us},
      {"3\xCE\xBCs", 3us},
      {"10ms", 10ms},
      {"3h0m1s", 3h + 1s},
      {"1h1h", 2h},
      {"0.000000001s", 1ns},
      {"9223372036854775807ns", Duration(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808ns", Duration(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775807ns1ns", Duration(std::numeric_limits<std::int64_t>::min())},
      {"2562047h47m16.854775807s", Duration(std::numeric_limits<std::int64_t>::max())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseDuration(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(DurationTest, ParseRejects) {
  for (const char* in :
       {"", "30", "1", "s", ".s", "1x", "1hh", " 1s", "1s ", "-", "+", "1.5", "1e3s", "9223372036854775808ns",
        "3000000h",
        // Each term fits; their sum does not (it wrapped to 0s once).
        "9223372036854775808ns9223372036854775808ns", "-9223372036854775808ns9223372036854775808ns",
        "-9223372036854775808ns1ns", "9223372036854775807ns1ns", "2562047h2562047h", "18446744073709551616ns"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(ParseDuration(in).has_value());
  }
}

TEST(DurationTest, RoundTrip) {
  for (Duration d : {Duration(1), Duration(999), Duration(123456789), Duration(3600'000'000'001)}) {
    EXPECT_EQ(ParseDuration(FormatDuration(d)).value(), d);
  }
}

}  // namespace
}  // namespace korvane::core
