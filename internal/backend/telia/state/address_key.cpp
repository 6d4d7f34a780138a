// Address keys of the AF34 cache waiter.

#include "internal/backend/telia/state/address_key.hpp"

#include <locale>
#include <optional>

#include "internal/core/utf8.hpp"

namespace korvane::telia {
namespace {

// The C library's case tables of a UTF-8 locale, held in a locale object of our
// own (the process's global locale is left alone). The same tables serve the
// database's upper() on a cluster with a UTF-8 locale.
const std::ctype<wchar_t>* unicodeCaseTable() {
  static const std::optional<std::locale> locale = []() -> std::optional<std::locale> {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "sv_SE.UTF-8"}) {
      try {
        return std::locale(name);
      } catch (const std::runtime_error&) {
      }
    }
    return std::nullopt;
  }();
  return locale ? &std::use_facet<std::ctype<wchar_t>>(*locale) : nullptr;
}

// Without any UTF-8 locale: ASCII and Latin-1, which holds the Swedish letters.
char32_t upperLatin1(char32_t r) {
  if ((r >= U'a' && r <= U'z') || (r >= 0xE0 && r <= 0xFE && r != 0xF7)) {
    return r - 0x20;
  }
  if (r == 0xFF) {
    return 0x178;
  }
  return r;
}

}  // namespace

std::string UpperText(std::string_view text) {
  const auto* table = unicodeCaseTable();
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto decoded = core::DecodeRune(text);
    text.remove_prefix(decoded.size);
    char32_t r = decoded.rune;
    if (r < 0x80) {
      out.push_back(static_cast<char>(r >= U'a' && r <= U'z' ? r - 0x20 : r));
      continue;
    }
    if (table != nullptr) {
      const wchar_t upper = table->toupper(static_cast<wchar_t>(r));
      // A table that maps a letter outside the scalar values would corrupt text.
      if (upper > 0 && static_cast<char32_t>(upper) <= 0x10FFFF && !(upper >= 0xD800 && upper <= 0xDFFF)) {
        r = static_cast<char32_t>(upper);
      }
    } else {
      r = upperLatin1(r);
    }
    core::AppendRune(out, r);
  }
  return out;
}

std::string normalizeAddressKey(std::string_view street, std::string_view number, std::string_view entrance,
                                std::string_view city) {
  std::string key = UpperText(street);
  key += '|';
  key += number;
  key += '|';
  key += entrance;
  key += '|';
  key += UpperText(city);
  return key;
}

}  // namespace korvane::telia
