// Integer and boolean flag values: the spellings accepted and the reasons for refusal.
#include "internal/flags/values.hpp"

#include <gtest/gtest.h>

namespace korvane::flags {
namespace {

// Underscores may separate digits or follow a base prefix, so "0x_1F" is 1*16+15 = 31, while a
// leading, trailing or doubled one is refused. A plain leading zero means octal: "017" is 1*8+7 =
// 15, and "08" fails because 8 is no octal digit.
TEST(ParseIntTest, Table) {
  struct Case {
    const char* in;
    std::int64_t want;
    // nullptr means the text must parse. Otherwise want is not looked at, and the code keeps
    // well-formed numbers beyond 64 bits (kRangeError) apart from malformed text (kParseError).
    const core::ErrorCode* err;
  } cases[] = {
      {"0", 0, nullptr},
      {"42", 42, nullptr},
      {"+3", 3, nullptr},
      {"-7", -7, nullptr},
      {"-0", 0, nullptr},
      {"0x1F", 31, nullptr},
      {"0X1f", 31, nullptr},
      {"0o17", 15, nullptr},
      {"017", 15, nullptr},
      {"0b101", 5, nullptr},
      {"1_000", 1000, nullptr},
      {"0x_1F", 31, nullptr},
      {"-1_000_000", -1000000, nullptr},
      {"9223372036854775807", 9223372036854775807, nullptr},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), nullptr},
      {"9223372036854775808", 0, &kRangeError},
      {"-9223372036854775809", 0, &kRangeError},
      {"99999999999999999999999", 0, &kRangeError},
      {"", 0, &kParseError},
      {"-", 0, &kParseError},
      {"abc", 0, &kParseError},
      {"12a", 0, &kParseError},
      {" 12", 0, &kParseError},
      {"12 ", 0, &kParseError},
      {"08", 0, &kParseError},
      {"0x", 0, &kParseError},
      {"0xg", 0, &kParseError},
      {"1__0", 0, &kParseError},
      {"_1", 0, &kParseError},
      {"1_", 0, &kParseError},
      {"1.5", 0, &kParseError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parseInt(c.in);
    if (c.err != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(*c.err)) << got.error().Message();
    } else {
      // ASSERT rather than EXPECT, since the next line dereferences the result and must not run on
      // an error.
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Twelve spellings are accepted and nothing is trimmed or case-folded: "True" passes, "tRuE" and "
// true" do not.
TEST(ParseBoolTest, Table) {
  struct Case {
    const char* in;
    bool ok;
    bool want;
  } cases[] = {
      {"1", true, true},       {"t", true, true},      {"T", true, true},      {"TRUE", true, true},
      {"true", true, true},    {"True", true, true},   {"0", true, false},     {"f", true, false},
      {"F", true, false},      {"FALSE", true, false}, {"false", true, false}, {"False", true, false},
      {"", false, false},      {"yes", false, false},  {"tRuE", false, false}, {"2", false, false},
      {" true", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parseBool(c.in);
    // Stops here on a mismatch, because the branches below read the value or the error according
    // to c.ok.
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error().Message(), "parse error");
    }
  }
}

}  // namespace
}  // namespace korvane::flags
