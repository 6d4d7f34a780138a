/*
 * Table-driven checks of three pure functions: parseInterval, formatInterval and KeyName. The
 * tables pin accepted spellings, boundary values and rejected input, and SCOPED_TRACE names the
 * row that failed.
 */
#include "internal/tui/interval.hpp"

#include <curses.h>

#include <gtest/gtest.h>

#include "internal/tui/keys.hpp"

namespace korvane::tui {
namespace {

// A bare number means hours; d, w and m multiply by 24, 168 and 720, so "2w" gives 336. The last
// row's number fits in 64 bits, but times 720 it does not, and must be rejected, not wrapped.
TEST(IntervalTest, Parse) {
  struct Case {
    const char* in;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"7d", 168},
      {"2w", 336},
      {"1m", 720},
      {"36h", 36},
      {"36", 36},
      {"0", 0},
      {"+5", 5},
      {"-2d", -48},
      {"", std::nullopt},
      {"d", std::nullopt},
      {"1.5d", std::nullopt},
      {"7x", std::nullopt},
      {"1dd", std::nullopt},
      {" 7", std::nullopt},
      {"99999999999999999m", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseInterval(c.in), c.want);
  }
}

// Whole days come first, then leftover hours: 170 is 7 * 24 + 2, "7d2h". Weeks and months are not
// written, so "1m" reads back as "30d".
TEST(IntervalTest, Format) {
  struct Case {
    std::int64_t hours;
    const char* want;
  } cases[] = {
      {-5, "off"},   {0, "off"}, {1, "1h"},   {12, "12h"},   {23, "23h"},  {24, "daily"},
      {36, "1d12h"}, {48, "2d"}, {168, "7d"}, {170, "7d2h"}, {720, "30d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours);
    EXPECT_EQ(formatInterval(c.hours), c.want);
  }
}

// The flag separates curses key codes from characters. Control 0x9B and surrogate 0xD800 get no
// name.
TEST(KeysTest, NamesOfWhatTheTerminalReads) {
  struct Case {
    bool function_key;
    std::uint32_t code;
    std::optional<std::string> want;
  } cases[] = {
      {true, KEY_UP, "up"},
      {true, KEY_DOWN, "down"},
      {true, KEY_LEFT, "left"},
      {true, KEY_RIGHT, "right"},
      {true, KEY_BTAB, "shift+tab"},
      {true, KEY_ENTER, "enter"},
      {true, KEY_BACKSPACE, "backspace"},
      {true, KEY_F(1), std::nullopt},
      {false, '\t', "tab"},
      {false, '\r', "enter"},
      {false, '\n', "enter"},
      {false, 27, "esc"},
      {false, 127, "backspace"},
      {false, 8, "backspace"},
      {false, 3, "ctrl+c"},
      {false, ' ', " "},
      {false, 'j', "j"},
      {false, 'S', "S"},
      {false, U'ö', "ö"},
      {false, 0, std::nullopt},
      {false, 0x9B, std::nullopt},
      {false, 0xD800, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(KeyName(c.function_key, c.code), c.want);
  }
}

}  // namespace
}  // namespace korvane::tui
