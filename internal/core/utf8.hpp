#pragma once
// UTF-8 checks and repair. Text from peers and files is not trusted to be valid
// UTF-8; anything that ends up in JSON or a log line is repaired first.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::core {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point and the number of bytes it took. An invalid or truncated
// sequence decodes as kReplacementChar with size 1, so every invalid byte is
// replaced on its own. Overlong forms, surrogates and values above U+10FFFF are
// invalid.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
  bool valid;
};
DecodedRune DecodeRune(std::string_view text);

bool IsValidUTF8(std::string_view text);

// The text with every invalid byte replaced by U+FFFD.
std::string RepairUTF8(std::string_view text);

// Appends the UTF-8 encoding of `rune` (which must be a valid scalar value).
void AppendRune(std::string& out, char32_t rune);

}  // namespace korvane::core
