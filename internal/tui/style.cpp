/*
 * Flattens a styled line into one string, span by span.
 */
#include "internal/tui/style.hpp"

namespace korvane::tui {

std::string LineText(const Line& line) {
  std::string out;
  for (const auto& span : line) {
    out += span.text;
  }
  return out;
}

}  // namespace korvane::tui
