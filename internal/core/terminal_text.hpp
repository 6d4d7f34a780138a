#pragma once
// Text for a terminal: outside text (organisation names, supplier errors) made safe
// to draw, and widths counted, cut and padded by characters rather than bytes, so
// that "Malmö" lines up with "Lund" and a cut never splits a UTF-8 character.
//
// A character here is one Unicode code point; the texts these serve (Swedish names,
// identifiers) are one terminal column per code point.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::core {

// The text with invalid UTF-8 and every control character (C0, DEL and C1, tab and
// line feed included, and the bidirectional controls U+202A-U+202E and
// U+2066-U+2069) replaced by U+FFFD, so that outside text can neither move the
// cursor, send escape sequences to the terminal, nor reorder what follows it.
std::string SafeTerminalText(std::string_view text);

// The number of characters of `text`; an invalid byte counts as one.
std::size_t CharCount(std::string_view text);

// The first `count` characters of `text` (all of it when shorter).
std::string_view FirstChars(std::string_view text, std::size_t count);

// `text` followed by blanks up to `width` characters; never cut.
std::string PadRightChars(std::string_view text, std::size_t width);

// `text` unchanged when it has at most `limit` characters, else its first `keep`
// characters followed by "...".
std::string AbbreviateChars(std::string_view text, std::size_t limit, std::size_t keep);

}  // namespace korvane::core
