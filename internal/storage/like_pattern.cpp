/*
 * Copies the text byte by byte, putting a backslash before each wildcard or backslash: 50%_a
 * becomes 50\%\_a.
 */
#include "internal/storage/like_pattern.hpp"

namespace korvane::storage {

std::string EscapeLikePattern(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '%' || c == '_' || c == kLikeEscape) {
      out.push_back(kLikeEscape);
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace korvane::storage
