/*
 * Prepares text for XML output in two independent steps: checkXMLText decodes it and tests each
 * character, and xmlEscape replaces markup characters. Escaping does not validate, so control
 * characters pass through it unchanged.
 */
#include "internal/backend/telia/xml_text.hpp"

#include <fmt/format.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::telia {

// One pass over the input, so the ampersands it writes are not escaped again; calling it twice
// would turn "<" into "&amp;lt;".
std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool isXMLChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

core::Status checkXMLText(std::string_view field, std::string_view value) {
  bool ok = true;
  // Stops at the first bad character; an empty value passes.
  for (std::string_view rest = value; ok && !rest.empty();) {
    const auto d = core::DecodeRune(rest);
    ok = d.valid && isXMLChar(d.rune);
    rest.remove_prefix(d.size);
  }
  if (ok) {
    return {};
  }
  return core::Fail(backend::NewBackendError(std::string(kBackendName), backend::kCodeValidationError,
                                             fmt::format("{} holds characters that XML cannot carry", field)));
}

}  // namespace korvane::telia
