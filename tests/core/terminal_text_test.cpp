/*
 * Checks text meant for a terminal: control characters and broken bytes become U+FFFD, and
 * cutting, padding and abbreviating count characters instead of bytes. The inputs mix one-byte and
 * multi-byte characters, so a helper that counted bytes would fail.
 */
#include "internal/core/terminal_text.hpp"

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

// C2 9B is U+009B, a control character in two bytes, while C2 A0 is a no-break space and stays, so
// the first byte alone cannot decide.
TEST(TerminalTextTest, SafeTerminalTextReplacesControlsAndBadBytes) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"Malmö Stadsnät", "Malmö Stadsnät"},
      {"esc\x1b[2Jx", "esc\xEF\xBF\xBD[2Jx"},
      {"tab\tnl\ncr\r",
       "tab\xEF\xBF\xBDnl\xEF\xBF\xBD"
       "cr\xEF\xBF\xBD"},
      {std::string("nul\0", 4), "nul\xEF\xBF\xBD"},
      {"del\x7f", "del\xEF\xBF\xBD"},
      {"csi\xC2\x9B", "csi\xEF\xBF\xBD"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
      {"cut\xC3", "cut\xEF\xBF\xBD"},
      {"nbsp\xC2\xA0ok", "nbsp\xC2\xA0ok"},
      // The bidirectional controls: embeddings and overrides, then isolates.
      {"a\u202Ab\u202Bc\u202Cd\u202De\u202Ef", "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf"},
      {"a\u2066b\u2067c\u2068d\u2069e", "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe"},
      // Their neighbours are ordinary characters.
      {"\u2029\u202F\u2065\u206A", "\u2029\u202F\u2065\u206A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(SafeTerminalText(c.in), c.want);
  }
}

TEST(TerminalTextTest, CountsCutsAndPadsByCharacters) {
  EXPECT_EQ(CharCount(""), 0u);
  EXPECT_EQ(CharCount("Åre"), 3u);
  EXPECT_EQ(CharCount("─"), 1u);
  EXPECT_EQ(FirstChars("Malmö", 5), "Malmö");
  EXPECT_EQ(FirstChars("Malmö", 4), "Malm");
  EXPECT_EQ(FirstChars("Åre", 1), "Å");
  EXPECT_EQ(FirstChars("ab", 9), "ab");
  EXPECT_EQ(PadRightChars("Åre", 6), "Åre   ");
  // Text already wider than asked for comes back whole; padding never cuts.
  EXPECT_EQ(PadRightChars("Malmö", 3), "Malmö");
}

TEST(TerminalTextTest, AbbreviateNeverSplitsACharacter) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {std::string(30, 'a'), std::string(30, 'a')},
      {std::string(31, 'a'), std::string(27, 'a') + "..."},
      // 30 characters but 36 bytes: short enough.
      {std::string(24, 'a') + "åäöÅÄÖ", std::string(24, 'a') + "åäöÅÄÖ"},
      {std::string(26, 'a') + "åäöÅÄ", std::string(26, 'a') + "å..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Up to 30 characters pass unchanged. At 31 the first 27 are kept and three dots bring the
    // result back to 30.
    EXPECT_EQ(AbbreviateChars(c.in, 30, 27), c.want);
  }
}

}  // namespace
}  // namespace korvane::core
