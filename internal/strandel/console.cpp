#include "internal/strandel/console.hpp"

#include "internal/core/utf8.hpp"

namespace korvane::strandel {

std::string displayText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto r = core::DecodeRune(text);
    // C0 controls, DEL and the C1 controls (U+0080 to U+009F).
    const bool control = r.rune < 0x20 || (r.rune >= 0x7F && r.rune <= 0x9F);
    if (!r.valid || control) {
      out.push_back('?');
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

}  // namespace korvane::strandel
