#include "internal/core/json_input.hpp"

#include <string>

#include <gtest/gtest.h>

#include "internal/core/json_compact.hpp"

namespace korvane::core {
namespace {

TEST(JSONInputTest, ReadsLoneSurrogatesAndBadBytesAsReplacement) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"n":"Bad\ud800Name"})", R"({"n":"Bad\ufffdName"})"},
      {R"(["\udc00"])", R"(["\ufffd"])"},
      {R"(["\uD800"])", R"(["\ufffd"])"},
      // A high surrogate at the end, before another escape, or twice in a row.
      {R"(["x\ud83d"])", R"(["x\ufffd"])"},
      {R"(["\ud83d\n"])", R"(["\ufffd\n"])"},
      {R"(["\ud83d\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
      // A low surrogate after a complete pair, and one after a plain escape.
      {R"(["\ud83d\ude00\ude00"])", R"(["\ud83d\ude00\ufffd"])"},
      {R"(["\u0041\udfff"])", R"(["\u0041\ufffd"])"},
      // A pair stays; an escaped backslash before "u" is no escape.
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {R"(["\\ud800"])", R"(["\\ud800"])"},
      {R"(["\\\ud800"])", R"(["\\\ufffd"])"},
      // Invalid UTF-8, also next to a lone surrogate.
      {"[\"a\xff\\udc00\xc3\"]", "[\"a\xEF\xBF\xBD\\ufffd\xEF\xBF\xBD\"]"},
      // Left for the parser to refuse.
      {R"(["\u12"])", R"(["\u12"])"},
      {"[\"\\", "[\"\\"},
      // NUL escapes are for the reader that knows whose text it is.
      {R"(["\u0000"])", R"(["\u0000"])"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NeedsJSONMending(c.in), c.in != c.want);
    EXPECT_EQ(MendedJSONCopy(c.in), c.want);
    const MendedJSON mended = MendJSONText(c.in);
    EXPECT_EQ(mended.Text(), c.want);
    if (c.in == c.want) {
      EXPECT_EQ(mended.Text().data(), c.in.data()) << "clean text is not copied";
    }
  }
}

TEST(JSONInputTest, SupplierTextAlsoReadsEscapedNULAsReplacement) {
  struct Case {
    std::string in;
    std::string want;
    std::size_t nul_values;
  } cases[] = {
      {R"({"name":"a\u0000b"})", R"({"name":"a\ufffdb"})", 1},
      // Counted per string, not per character; keys count as strings.
      {R"(["\u0000\u0000", "x", "\u0000", {"k\u0000":1}])", R"(["\ufffd\ufffd", "x", "\ufffd", {"k\ufffd":1}])", 3},
      {R"(["\\u0000", "\"\u0000"])", R"(["\\u0000", "\"\ufffd"])", 1},
      {R"(["\ud800", "\u0001"])", R"(["\ufffd", "\u0001"])", 0},
      {R"(["plain"])", R"(["plain"])", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::size_t nul_values = 99;
    const MendedJSON mended = MendSupplierJSONText(c.in, nul_values);
    EXPECT_EQ(mended.Text(), c.want);
    EXPECT_EQ(nul_values, c.nul_values);
  }
}

TEST(JSONInputTest, CompactorWritesLoneSurrogatesAsReplacement) {
  EXPECT_EQ(CompactJSON(R"({"a": "x\ud800y", "b": "\ud83d\ude00"})"), R"({"a":"x\ufffdy","b":"\ud83d\ude00"})");
  EXPECT_EQ(CompactJSON(R"(["\udc00"])"), R"(["\ufffd"])");
}

}  // namespace
}  // namespace korvane::core
