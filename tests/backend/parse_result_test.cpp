// The parse report: entries, value truncation and the JSON form of an entry.
#include "internal/backend/parse_result.hpp"

#include <gtest/gtest.h>

namespace korvane::backend {
namespace {

TEST(ParseResultTest, NewIsEmptyAndEntriesAccumulate) {
  auto r = NewParseResult<int>();
  // The data starts value-initialised, so an int is 0 and not an arbitrary number.
  EXPECT_EQ(r.Data, 0);
  EXPECT_TRUE(r.Warnings.empty());
  EXPECT_FALSE(r.HasErrors());

  r.AddWarning("a.b", "odd");
  r.AddWarningTyped("a.c", "bad number", "x1", "parse_failed");
  r.AddError("d", "missing");
  r.AddErrorTyped("e[0]", "nil", "", "unexpected_nil");
  EXPECT_TRUE(r.HasErrors());
  // The untyped calls leave value and type empty, which is also what makes the JSON form omit
  // them.
  EXPECT_EQ(r.Warnings[0], (ParseWarning{"a.b", "odd", "", ""}));
  EXPECT_EQ(r.Warnings[1], (ParseWarning{"a.c", "bad number", "x1", "parse_failed"}));
  EXPECT_EQ(r.Errors[0], (ParseError{"d", "missing", "", ""}));
  EXPECT_EQ(r.Errors[1], (ParseError{"e[0]", "nil", "", "unexpected_nil"}));
}

TEST(ParseResultTest, TypedValuesAreCutAfter200Bytes) {
  struct Case {
    std::string value;
    std::string want;
  };
  const std::string two_hundred(200, 'v');
  // "å" is two bytes: the cut at byte 200 splits it.
  const std::string split = std::string(199, 'v') + "å" + "tail";
  // 200 bytes stay whole; 201 become 200 plus three dots, 203 in all. The third value has 199 + 2
  // + 4 = 205 bytes and keeps just the first byte of "å", so the limit counts bytes and not
  // characters, and a cut value may end in broken UTF-8.
  const Case cases[] = {
      {two_hundred, two_hundred},
      {two_hundred + "w", two_hundred + "..."},
      {split, split.substr(0, 200) + "..."},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.size());
    auto r = NewParseResult<std::string>();
    r.AddErrorTyped("p", "m", c.value, "soft_error");
    EXPECT_EQ(r.Errors[0].Value, c.want);
  }
  EXPECT_EQ(truncateValue(two_hundred + "w").size(), 203u);
}

TEST(ParseResultTest, JSONLeavesOutEmptyValueAndType) {
  core::JSONWriter w;
  w.BeginArray();
  WriteJSON(w, ParseWarning{"a", "m", "", ""});
  WriteJSON(w, ParseError{"b", "n", "<v>", "parse_failed"});
  w.EndArray();
  EXPECT_EQ(w.Take(),
            R"([{"path":"a","message":"m"},{"path":"b","message":"n","value":"\u003cv\u003e","type":"parse_failed"}])");
}

}  // namespace
}  // namespace korvane::backend
