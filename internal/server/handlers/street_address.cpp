/*
 * Takes addresses apart by tokens and puts street names into a comparable form. splitStreetNumber
 * builds on splitTrimmed, while hasAlpha and normStreet walk the text rune by rune. Nothing is
 * shared between calls.
 */
#include "internal/server/handlers/street_address.hpp"

#include <unicode/uchar.h>

#include "internal/core/utf8.hpp"

namespace korvane::handlers {
namespace {

std::string_view trimSpaceTab(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Joins the half-open range [from, to); an empty range gives an empty string.
std::string join(const std::vector<std::string>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) {
      out += ' ';
    }
    out += tokens[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> splitTrimmed(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  // An empty separator would match at every position without advancing, so the text counts as one
  // piece.
  if (separator.empty()) {
    if (auto piece = trimSpaceTab(text); !piece.empty()) {
      out.emplace_back(piece);
    }
    return out;
  }
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    const auto piece = trimSpaceTab(text.substr(start, at == std::string_view::npos ? text.npos : at - start));
    if (!piece.empty()) {
      out.emplace_back(piece);
    }
    if (at == std::string_view::npos) {
      break;
    }
    start = at + separator.size();
  }
  return out;
}

StreetNumber splitStreetNumber(std::string_view text) {
  // Empty pieces are dropped, so runs of spaces collapse and reading the first byte of a token
  // below is valid.
  const auto tokens = splitTrimmed(text, " ");
  // The first token is never the number: "12 Storgatan" is all street.
  for (std::size_t i = tokens.size(); i-- > 1;) {
    const char c = tokens[i][0];
    if (c >= '0' && c <= '9') {
      // "Storgatan 12 B" is scanned from the end: "B" is no digit, "12" matches, giving street
      // "Storgatan", number "12", entrance "B".
      return {join(tokens, 0, i), tokens[i], join(tokens, i + 1, tokens.size())};
    }
  }
  return {std::string(text), "", ""};
}

bool hasAlpha(std::string_view text) {
  while (!text.empty()) {
    const core::DecodedRune r = core::DecodeRune(text);
    if (u_isalpha(static_cast<UChar32>(r.rune))) {
      return true;
    }
    // Progress depends on DecodeRune reporting a size above zero for non-empty text.
    text.remove_prefix(r.size);
  }
  return false;
}

std::string normStreet(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const core::DecodedRune r = core::DecodeRune(text);
    text.remove_prefix(r.size);
    const auto c = static_cast<UChar32>(r.rune);
    if (u_isUWhiteSpace(c)) {
      continue;
    }
    // Encoded anew, as the lower-case form may take a different number of bytes.
    core::AppendRune(out, static_cast<char32_t>(u_tolower(c)));
  }
  return out;
}

}  // namespace korvane::handlers
