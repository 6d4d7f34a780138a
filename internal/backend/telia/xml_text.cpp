#include "internal/backend/telia/xml_text.hpp"

#include <fmt/format.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::telia {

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

core::Status checkXMLText(std::string_view field, std::string_view value) {
  bool ok = core::IsValidUTF8(value);
  for (std::size_t i = 0; ok && i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    ok = c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
  }
  if (ok) {
    return {};
  }
  return core::Fail(backend::NewBackendError(std::string(kBackendName), backend::kCodeValidationError,
                                             fmt::format("{} holds characters that XML cannot carry", field)));
}

}  // namespace korvane::telia
