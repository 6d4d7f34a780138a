#pragma once
// Key names: what ncurses' get_wch reads, turned into the names the model compares
// ("j", "up", "enter", "esc", "ctrl+c", " " for the space bar). The terminal runs in
// raw mode, so ctrl+c arrives here as a key, not as a signal.

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::tui {

// `function_key` is true when get_wch answered KEY_CODE_YES (then `code` is one of
// ncurses' KEY_ values), false for a character. Nothing for keys the manager has
// no name for (and for KEY_RESIZE, which the terminal layer handles itself).
std::optional<std::string> KeyName(bool function_key, std::uint32_t code);

}  // namespace korvane::tui
