/*
 * Turns one key read into a name through two separate tables, because a function-key code and a
 * character code may share a number; a character without a special name becomes its own UTF-8
 * text.
 */
#include "internal/tui/keys.hpp"

#include <curses.h>

#include "internal/core/utf8.hpp"

namespace korvane::tui {

std::optional<std::string> KeyName(bool function_key, std::uint32_t code) {
  if (function_key) {
    switch (code) {
      case KEY_UP: return "up";
      case KEY_DOWN: return "down";
      case KEY_LEFT: return "left";
      case KEY_RIGHT: return "right";
      case KEY_BTAB: return "shift+tab";
      case KEY_ENTER: return "enter";
      case KEY_BACKSPACE: return "backspace";
      default: return std::nullopt;
    }
  }
  switch (code) {
    case '\t': return "tab";
    case '\r':
    case '\n': return "enter";
    case 0x1B: return "esc";
    case 0x08:
    case 0x7F: return "backspace";
    default: break;
  }
  // Code 3 gives 'a' + 3 - 1, "ctrl+c"; 8, 9, 10 and 13 were taken above, so ctrl+h arrives as
  // "backspace".
  if (code >= 1 && code <= 26) {
    return std::string("ctrl+") + static_cast<char>('a' + code - 1);
  }
  // Other control characters and anything outside Unicode have no name.
  if (code < 0x20 || (code >= 0x80 && code <= 0x9F) || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  std::string out;
  core::AppendRune(out, static_cast<char32_t>(code));
  return out;
}

}  // namespace korvane::tui
