#include "internal/tui/style.hpp"

namespace korvane::tui {

std::string LineText(const Line& line) {
  std::string out;
  for (const auto& span : line) {
    out += span.text;
  }
  return out;
}

std::string ScreenText(const Screen& screen) {
  std::string out;
  for (const auto& line : screen) {
    out += LineText(line);
    out += '\n';
  }
  return out;
}

}  // namespace korvane::tui
