#pragma once
// Styled text: what the manager's screens are made of. A screen is a list of lines,
// a line a list of spans, a span a text with one style. Tests read text and styles
// from these directly; the terminal layer turns them into ncurses attributes.
//
// Colours are numbers of the 256-colour ANSI palette; -1 leaves the terminal's own.

#include <string>
#include <vector>

namespace korvane::tui {

struct Style {
  int fg = -1;
  int bg = -1;
  bool bold = false;

  bool operator==(const Style&) const = default;
};

// `inner` drawn on top of `outer`: inner's colours where it has them, outer's
// elsewhere; bold when either is. A changed value on the highlighted cursor row
// keeps its colour and takes the row's background.
constexpr Style Over(Style inner, Style outer) {
  return Style{inner.fg >= 0 ? inner.fg : outer.fg, inner.bg >= 0 ? inner.bg : outer.bg, inner.bold || outer.bold};
}

inline constexpr Style plainStyle{};
inline constexpr Style titleStyle{12, -1, true};
inline constexpr Style rowHighlightStyle{-1, 236, false};
inline constexpr Style cellHighlightStyle{-1, 238, true};
inline constexpr Style dirtyMarkStyle{214, -1, false};
inline constexpr Style changedValueStyle{214, -1, false};
inline constexpr Style successStyle{10, -1, true};
inline constexpr Style errorStyle{9, -1, true};
inline constexpr Style helpStyle{241, -1, false};
inline constexpr Style separatorStyle{240, -1, false};
inline constexpr Style queuedStyle{214, -1, false};
inline constexpr Style syncingStyle{14, -1, false};
inline constexpr Style doneStyle{10, -1, false};
inline constexpr Style failedStyle{9, -1, false};

struct Span {
  std::string text;
  Style style;

  bool operator==(const Span&) const = default;
};

using Line = std::vector<Span>;
using Screen = std::vector<Line>;

// The text of a line, spans joined, styles dropped.
std::string LineText(const Line& line);

}  // namespace korvane::tui
