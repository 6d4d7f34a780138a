/*
 * Checks small text helpers: quoting, integer parsing, JSON numbers, UTF-8 repair, hex, trimming
 * and ASCII case. Tables pair each input with its exact output, and the number formatter is also
 * run over a wide sweep of values against std::to_chars. Quote doubles as the trace label in the
 * UTF-8 test, where the inputs may hold broken bytes.
 */
#include "internal/core/text.hpp"
#include "internal/core/utf8.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

TEST(TextTest, Quote) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"umeå", "\"umeå\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl", R"("tab\there\nnl")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"bad\xff", R"("bad\xff")"},
      {"nbsp\xC2\xA0", R"("nbsp\u00a0")"},
      {"line\xE2\x80\xA8", R"("line\u2028")"},
      {"emoji \xF0\x9F\x98\x80", "\"emoji \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(TextTest, ParseInt64Accepts) {
  struct Case {
    const char* in;
    std::int64_t want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseInt64(c.in).value(), c.want);
  }
}

// 9223372036854775808 and -9223372036854775809 are each one past the range and must be refused,
// not wrapped or clamped.
TEST(TextTest, ParseInt64Rejects) {
  for (const char* in : {"", "+", "-", " 1", "1 ", "1.0", "0x10", "1_000", "abc", "1e3", "--1", "9223372036854775808",
                         "-9223372036854775809", "99999999999999999999"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(ParseInt64(in).has_value());
  }
}

TEST(TextTest, JSONNumberShortestForm) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {15.0, "15"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1234.5678, "1234.5678"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {-2.5e300, "-2.5e+300"},
      {59.330234, "59.330234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatJSONNumber(c.in), c.want);
  }
  EXPECT_EQ(FormatJSONNumber(std::numeric_limits<double>::quiet_NaN()), "null");
}

// Numbers of one or two decimals take a short way; each must come out as the
// general shortest form would write it.
TEST(TextTest, JSONNumberOfCentsAsShortestForm) {
  // Fixed notation without a precision reads back to the same double. It can match the formatter
  // only where that writes no exponent, so values added below must stay under 1e21 and not go as
  // small as 1e-7.
  const auto shortest = [](double v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
  };
  std::vector<double> values = {0.01,  0.05,         0.1,  0.3,         0.29,      1.15,  2.675,
                                900.5, 1399.5,       5000, 250.5,       1234.56,   0.015, 0.001,
                                1e8,   999999999.99, 1e9,  123456789.1, 0.1 + 0.2, 4.35,  64.1};
  for (int cents = 1; cents <= 200000; cents += 7) values.push_back(cents / 100.0);
  // Multiplying by 0.1 can land beside the nearest double: 7 * 0.1 is 0.7000000000000001 and must
  // not be shortened to 0.7.
  for (int tenths = 1; tenths <= 100000; tenths += 3) values.push_back(tenths * 0.1);
  // Where the doubles thin out, cents no longer stand for one double each.
  for (double big = 1e9; big < 1e17; big *= 10) {
    // Near 1e14 neighbouring doubles are 1/64 apart, wider than a cent, so different cents can
    // fall on the same double.
    for (int cents = 1; cents < 100; cents += 3) values.push_back(big + cents / 100.0);
  }
  for (double v : values) {
    for (double signed_v : {v, -v}) {
      SCOPED_TRACE(shortest(signed_v));
      ASSERT_EQ(FormatJSONNumber(signed_v), shortest(signed_v));
    }
  }
}

// Repair puts in one U+FFFD per bad byte here, not one per sequence: ED A0 80 gives three.
TEST(UTF8Test, ValidationAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"plain", true, "plain"},
      {"Umeå Östersund", true, "Umeå Östersund"},
      {"\xff", false, "\xEF\xBF\xBD"},
      {"a\xC3", false, "a\xEF\xBF\xBD"},                                                // truncated
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(IsValidUTF8(c.in), c.valid);
    EXPECT_EQ(RepairUTF8(c.in), c.repaired);
  }
}

TEST(TextTest, HexEncode) {
  EXPECT_EQ(HexEncode(""), "");
  // The explicit length keeps the leading NUL from ending the string.
  EXPECT_EQ(HexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
}

TEST(TextTest, TrimAndCase) {
  EXPECT_EQ(TrimSpace("  \tYes \n"), "Yes");
  EXPECT_EQ(TrimSpace("   "), "");
  // Only ASCII letters change; Å keeps its case.
  EXPECT_EQ(ToLowerASCII("WARNING åÅ"), "warning åÅ");
  EXPECT_EQ(ToUpperASCII("abc"), "ABC");
}

}  // namespace
}  // namespace korvane::core
