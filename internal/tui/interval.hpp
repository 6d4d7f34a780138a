#pragma once
// Sync intervals as the operator types and reads them: "36", "36h", "7d", "2w",
// "1m" in, "off", "12h", "daily", "7d", "1d12h" out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::tui {

// Hours of an interval text: a whole decimal number (a sign allowed), optionally
// followed by one unit letter: h (hours), d (24), w (168) or m (720). Nothing for
// empty text, a unit without a number, fractions and anything else.
std::optional<std::int64_t> parseInterval(std::string_view text);

// "off" for 0 or less; "%dh" below a day; "daily" for exactly 24 hours; "%dd" for
// whole days; else "%dd%dh".
std::string formatInterval(std::int64_t hours);

}  // namespace korvane::tui
