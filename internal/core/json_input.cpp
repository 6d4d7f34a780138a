#include "internal/core/json_input.hpp"

#include <utility>

#include "internal/core/json_compact.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::core {
namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

// The code unit of the "\uXXXX" at the start of `text`, or -1 when there is none.
long unicodeEscape(std::string_view text) {
  if (text.size() < 6 || text[0] != '\\' || text[1] != 'u') {
    return -1;
  }
  long value = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    const int digit = json_detail::hexValue(text[i]);
    if (digit < 0) {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks `text` escape by escape and rune by rune, handing each piece to `piece`
// as (bytes, replacement or empty). Stops early when `piece` returns false. With
// `nul_values`, escaped NULs are replaced too and the strings holding one counted.
template <typename Piece>
void walk(std::string_view text, std::size_t* nul_values, Piece&& piece) {
  std::size_t run = 0;  // start of the bytes that need nothing
  std::size_t i = 0;
  // Strings are told apart by their opening quotes; only escapes need care, and
  // they are stepped over whole.
  std::size_t strings = 0;
  bool in_string = false;
  std::size_t last_nul_string = 0;
  auto flush = [&](std::size_t upto) { return run == upto || piece(text.substr(run, upto - run), std::string_view()); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      in_string = !in_string;
      strings += in_string ? 1 : 0;
      ++i;
      continue;
    }
    if (c == '\\') {
      const JSONEscape e = ReadJSONEscape(text.substr(i));
      const bool nul = e.nul && nul_values != nullptr;
      if (e.lone_surrogate || nul) {
        if (nul && last_nul_string != strings) {
          last_nul_string = strings;
          ++*nul_values;
        }
        if (!flush(i) || !piece(text.substr(i, e.size), kReplacementEscape)) return;
        i += e.size;
        run = i;
        continue;
      }
      i += e.size;
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(text.substr(i));
    if (!d.valid) {
      if (!flush(i) || !piece(text.substr(i, 1), std::string_view("\xEF\xBF\xBD"))) return;
      ++i;
      run = i;
      continue;
    }
    i += d.size;
  }
  flush(text.size());
}

}  // namespace

JSONEscape ReadJSONEscape(std::string_view text) {
  if (text.size() < 2) {
    return {text.size(), false};
  }
  const long unit = unicodeEscape(text);
  if (unit < 0) {
    return {2, false};
  }
  if (isHighSurrogate(unit)) {
    if (isLowSurrogate(unicodeEscape(text.substr(6)))) {
      return {12, false};
    }
    return {6, true};
  }
  return {6, isLowSurrogate(unit), unit == 0};
}

bool NeedsJSONMending(std::string_view text) {
  bool needs = false;
  walk(text, nullptr, [&](std::string_view, std::string_view replacement) {
    needs = !replacement.empty();
    return !needs;
  });
  return needs;
}

MendedJSON MendJSONText(std::string_view text) {
  if (!NeedsJSONMending(text)) {
    return MendedJSON(text, std::string(), false);
  }
  return MendedJSON(text, MendedJSONCopy(text), true);
}

std::string MendedJSONCopy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk(text, nullptr, [&](std::string_view bytes, std::string_view replacement) {
    out.append(replacement.empty() ? bytes : replacement);
    return true;
  });
  return out;
}

MendedJSON MendSupplierJSONText(std::string_view text, std::size_t& nul_values) {
  nul_values = 0;
  std::string out;
  bool changed = false;
  walk(text, &nul_values, [&](std::string_view bytes, std::string_view replacement) {
    if (!replacement.empty() && !changed) {
      changed = true;
      out.reserve(text.size());
      out.append(text.substr(0, static_cast<std::size_t>(bytes.data() - text.data())));
    }
    if (changed) {
      out.append(replacement.empty() ? bytes : replacement);
    }
    return true;
  });
  return MendedJSON(text, std::move(out), changed);
}

}  // namespace korvane::core
