/*
 * Trims white space from either end of UTF-8 text, decoding one character at a time and shrinking
 * the view, so the result still points into the caller's buffer.
 */
#include "cmd/sync/unicode_space.hpp"

#include "internal/core/utf8.hpp"

namespace korvane::synccmd {
namespace {

// The characters with the Unicode White_Space property.
bool isSpace(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string_view trimSpaceLeft(std::string_view s) {
  while (!s.empty()) {
    const auto d = core::DecodeRune(s);
    if (!d.valid || !isSpace(d.rune)) {
      break;
    }
    s.remove_prefix(d.size);
  }
  return s;
}

std::string_view trimSpaceRight(std::string_view s) {
  while (!s.empty()) {
    // The last character starts at most three bytes before the end.
    std::size_t start = s.size() - 1;
    // Steps back over continuation bytes to the lead byte: for "a" followed by C2 A0, start goes
    // from 2 to 1.
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto d = core::DecodeRune(s.substr(start));
    // The character must fill the whole tail, so stray continuation bytes end the trimming.
    if (!d.valid || d.size != s.size() - start || !isSpace(d.rune)) {
      break;
    }
    s.remove_suffix(d.size);
  }
  return s;
}

std::string_view trimSpace(std::string_view s) { return trimSpaceRight(trimSpaceLeft(s)); }

}  // namespace korvane::synccmd
