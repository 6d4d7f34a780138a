/*
 * Checks two text helpers of the storage layer. CopyLine splits a line of PostgreSQL's COPY text
 * format at tabs and decodes each field, and ParametersAsSettings turns numbered placeholders into
 * reads of session settings, with a second statement that fills them.
 */
#include "internal/storage/copy_text.hpp"

#include <gtest/gtest.h>

#include "internal/storage/query_exec.hpp"

namespace korvane::storage::detail {
namespace {

// A field is NULL only when it is exactly \N: an escaped backslash before N gives the text \N, and
// \Nx decodes to Nx. An empty line is one empty field, not none. Octal \101 and hex \x41 both give
// A, and an unknown escape such as \q gives the character itself.
TEST(CopyLineTest, SplitsAndDecodes) {
  struct Case {
    std::string line;
    std::vector<std::optional<std::string>> want;  // nullopt: NULL
  } cases[] = {
      {"1\tcesar2\n", {"1", "cesar2"}},
      {"a\t\\N\t\n", {"a", std::nullopt, ""}},
      {"\\N", {std::nullopt}},
      {"", {""}},
      {"\\\\N\t\\Nx", {"\\N", "Nx"}},
      {R"({"a": "x\\"y"}	b\tc\nd\\e)", {R"({"a": "x\"y"})", "b\tc\nd\\e"}},
      {"\\b\\f\\r\\v\\101\\x41\\x4\\q", {"\b\f\r\vAA\x04q"}},
      {"Umeå\t<&>", {"Umeå", "<&>"}},
      // Plain fields between decoded ones.
      {"plain\tone\\ttwo\tthree\t\\N\tfour\\\\\tfive", {"plain", "one\ttwo", "three", std::nullopt, "four\\", "five"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CopyLine line;
    ASSERT_TRUE(line.Parse(c.line));
    ASSERT_EQ(line.Size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      // Field returns an empty string for NULL too, so only IsNull tells the two apart.
      EXPECT_EQ(line.IsNull(i), !c.want[i].has_value()) << i;
      EXPECT_EQ(line.Field(i), c.want[i].value_or("")) << i;
    }
  }
  // Parse fails on a backslash with nothing after it and on \x without a hex digit.
  CopyLine bad;
  EXPECT_FALSE(bad.Parse("trailing\\"));
  EXPECT_FALSE(bad.Parse("\\xz"));
}

// Fields are scanned for tabs and escapes in blocks: one is found wherever it falls
// in a block or in the short tail after the last one.
TEST(CopyLineTest, TabsAndEscapesAtEveryOffset) {
  struct Case {
    std::string mark;
    std::vector<std::string> want_parts;  // the decoded fields: before + part + after
  } cases[] = {
      {"\t", {"", ""}}, {"\\t", {"\t"}}, {"\\\\", {"\\"}}, {"\\n", {"\n"}}, {"x", {"x"}},
  };
  for (const auto& c : cases) {
    // The filler is 40 characters in total, so the mark visits each position from the very start
    // to the very end. The plain "x" is the control case with nothing to decode.
    for (std::size_t at = 0; at <= 40; ++at) {
      SCOPED_TRACE(c.mark + " at " + std::to_string(at));
      const std::string before(at, 'a'), after(40 - at, 'b');
      const std::string text = before + c.mark + after + "\n";
      CopyLine line;
      ASSERT_TRUE(line.Parse(text));
      if (c.want_parts.size() == 2) {
        ASSERT_EQ(line.Size(), 2u);
        EXPECT_EQ(line.Field(0), before);
        EXPECT_EQ(line.Field(1), after);
      } else {
        ASSERT_EQ(line.Size(), 1u);
        EXPECT_EQ(line.Field(0), before + c.want_parts[0] + after);
      }
    }
  }
}

TEST(ParametersAsSettingsTest, ReplacesPlaceholdersWithTypedSettings) {
  SQLParams params;
  const std::string lon = params.Add(18.0);
  const std::string radius = params.Add(std::int64_t{500});
  std::vector<std::string> texts;
  // Nine strings take the parameters up to $11, so a replacement that matched only $1 inside $11
  // would show. A dollar sign without a number stays as it is.
  for (int i = 0; i < 9; ++i) texts.push_back(params.Add("s" + std::to_string(i)));
  const std::string sql = "SELECT " + lon + ", " + radius + ", " + texts[0] + ", " + texts[8] + ", '$', $";
  const SettingsForm form = ParametersAsSettings(sql, params);
  EXPECT_EQ(form.sql,
            "SELECT current_setting('korvane.p1')::float8, current_setting('korvane.p2')::int8, "
            "current_setting('korvane.p3'), current_setting('korvane.p11'), '$', $");
  // The final true limits each setting to the current transaction. Settings are text, which is why
  // the numbers are cast when read back.
  EXPECT_TRUE(
      form.set_config.starts_with("SELECT set_config('korvane.p1', $1, true), set_config('korvane.p2', $2, "
                                  "true), "))
      << form.set_config;
  EXPECT_TRUE(form.set_config.ends_with("set_config('korvane.p11', $11, true)")) << form.set_config;

  const SettingsForm none = ParametersAsSettings("SELECT 1", SQLParams());
  EXPECT_EQ(none.set_config, "");
  EXPECT_EQ(none.sql, "SELECT 1");
}

}  // namespace
}  // namespace korvane::storage::detail
