/*
 * Turns flag text into integers and booleans, reporting failures as kParseError or kRangeError.
 * parseInt takes off the sign and base prefix, then gathers the magnitude in one pass that merely
 * notes underscores; underscoreOK afterwards checks their placement against the untouched text.
 * Range is judged last, so malformed text gives a parse error even when its digits also overflow.
 * parseBool matches exact spellings only.
 */
#include "internal/flags/values.hpp"

#include <array>

namespace korvane::flags {
namespace {

// Setting this bit turns 'X' into 'x' but also alters other characters, so the result is only fit
// for comparing with letters.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores may only separate digits (or follow a base prefix): "1_000", "0x_1f".
bool underscoreOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    s.remove_prefix(1);
  }
  bool hex = false;
  // The prefix counts as a digit, which lets "0x_1f" through while "_1" fails.
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') {
        return false;
      }
      saw = '_';
      continue;
    }
    if (saw == '_') {
      return false;
    }
    saw = '!';
  }
  return saw != '_';
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (lower(c) >= 'a' && lower(c) <= 'z') return lower(c) - 'a' + 10;
  // Above every base in use, so the caller's digit check rejects it.
  return 99;
}

}  // namespace

core::Result<std::int64_t> parseInt(std::string_view text) {
  const std::string_view whole = text;
  if (text.empty()) {
    return core::Fail(core::Error(kParseError));
  }
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return core::Fail(core::Error(kParseError));
  }
  unsigned base = 10;
  if (text[0] == '0') {
    // Needing three characters sends a bare "0x" to the octal branch, where 'x' fails as a digit.
    if (text.size() >= 3 && lower(text[1]) == 'b') {
      base = 2;
      text.remove_prefix(2);
    } else if (text.size() >= 3 && lower(text[1]) == 'o') {
      base = 8;
      text.remove_prefix(2);
    } else if (text.size() >= 3 && lower(text[1]) == 'x') {
      base = 16;
      text.remove_prefix(2);
    } else {
      base = 8;
      text.remove_prefix(1);
    }
  }
  // Accumulate the magnitude; 2^63 itself is allowed for the negative minimum.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  bool underscores = false;
  for (const char c : text) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const auto d = static_cast<unsigned>(digitValue(c));
    if (d >= base) {
      return core::Fail(core::Error(kParseError));
    }
    if (!overflow) {
      // Tested before multiplying, since unsigned arithmetic would wrap silently. After an
      // overflow the loop runs on, so a later bad digit still gives kParseError.
      if (magnitude > (~std::uint64_t{0} - d) / base) {
        overflow = true;
      } else {
        magnitude = magnitude * base + d;
      }
    }
  }
  if (underscores && !underscoreOK(whole)) {
    return core::Fail(core::Error(kParseError));
  }
  if (overflow || magnitude > kLimit || (!negative && magnitude == kLimit)) {
    return core::Fail(core::Error(kRangeError));
  }
  if (negative) {
    // Negating while unsigned also works for 2^63, which maps to itself and converts to the
    // minimum.
    return static_cast<std::int64_t>(~magnitude + 1);
  }
  return static_cast<std::int64_t>(magnitude);
}

core::Result<bool> parseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  for (const auto t : kTrue) {
    if (text == t) return true;
  }
  for (const auto f : kFalse) {
    if (text == f) return false;
  }
  return core::Fail(core::Error(kParseError));
}

}  // namespace korvane::flags
