#include "internal/core/terminal_text.hpp"

#include "internal/core/utf8.hpp"

namespace korvane::core {
namespace {

// C0, DEL and C1, and the bidirectional embeddings, overrides and isolates: these
// reorder the characters after them on the screen, so a name could show text in
// an order other than the one stored.
bool isControl(char32_t rune) {
  return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F) || (rune >= 0x202A && rune <= 0x202E) ||
         (rune >= 0x2066 && rune <= 0x2069);
}

}  // namespace

std::string SafeTerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto d = DecodeRune(text);
    if (d.valid && !isControl(d.rune)) {
      out.append(text.substr(0, d.size));
    } else {
      AppendRune(out, kReplacementChar);
    }
    text.remove_prefix(d.size);
  }
  return out;
}

std::size_t CharCount(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    text.remove_prefix(DecodeRune(text).size);
    ++n;
  }
  return n;
}

std::string_view FirstChars(std::string_view text, std::size_t count) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count && bytes < text.size(); ++i) {
    bytes += DecodeRune(text.substr(bytes)).size;
  }
  return text.substr(0, bytes);
}

std::string PadRightChars(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t n = CharCount(text);
  if (n < width) {
    out.append(width - n, ' ');
  }
  return out;
}

std::string AbbreviateChars(std::string_view text, std::size_t limit, std::size_t keep) {
  if (CharCount(text) <= limit) {
    return std::string(text);
  }
  std::string out(FirstChars(text, keep));
  out += "...";
  return out;
}

}  // namespace korvane::core
