/*
 * Decodes, checks, repairs and writes UTF-8. DecodeRune does the validation, and the loops here
 * advance by the size it reports; that is at least 1 for non-empty text, so they end even on
 * broken input. AppendRune is the encoding counterpart.
 */
#include "internal/core/utf8.hpp"

namespace korvane::core {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

DecodedRune DecodeRune(std::string_view text) {
  const DecodedRune invalid{kReplacementChar, 1, false};
  if (text.empty()) {
    // Size 0 means no progress, so a caller looping on the size must test for empty text first.
    return {kReplacementChar, 0, false};
  }
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  std::size_t size = 0;
  char32_t rune = 0;
  // The accepted range of the second byte narrows for E0, ED, F0 and F4 so that
  // overlong forms, surrogates and values past U+10FFFF are rejected.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 could only begin overlong forms, so they fall through to invalid, as do stray
  // continuation bytes and F5 upwards.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    rune = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    rune = b0 & 0x0F;
    // E0 A0 80 is U+0800, the first code point that needs three bytes; ED 9F BF is U+D7FF, just
    // before the surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    rune = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  // A sequence cut off by the end of the text is invalid too, and its bytes are then reported one
  // by one.
  if (text.size() < size) {
    return invalid;
  }
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < lo || b1 > hi) {
    return invalid;
  }
  // Each continuation byte adds six bits: C3 B6 starts as 3, becomes 0xC0, and with 0x36 gives
  // U+00F6.
  rune = (rune << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!isContinuation(b)) {
      return invalid;
    }
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, size, true};
}

bool IsValidUTF8(std::string_view text) {
  while (!text.empty()) {
    const auto d = DecodeRune(text);
    if (!d.valid) {
      return false;
    }
    text.remove_prefix(d.size);
  }
  return true;
}

std::string RepairUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto d = DecodeRune(text);
    if (d.valid) {
      out.append(text.substr(0, d.size));
    } else {
      // Each invalid byte gets its own three-byte replacement, so the result can outgrow the
      // reserved size.
      AppendRune(out, kReplacementChar);
    }
    text.remove_prefix(d.size);
  }
  return out;
}

// Picks the shortest form by range: U+20AC becomes E2 82 AC. The value is not checked, so the
// caller must pass a valid code point, not a surrogate.
void AppendRune(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

}  // namespace korvane::core
