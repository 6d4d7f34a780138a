#pragma once
// Numbers the portal sends as text (bandwidths, delivery times, coordinates), read
// leniently: what does not read is 0, never an error.

#include <cstdint>
#include <string_view>

namespace korvane::telia {

// Surrounding blanks are trimmed; empty text and text that is not a decimal
// integer give 0 ("1000 Mbit" gives 0); a value out of range gives the largest or
// smallest 64-bit value. One reader serves the coordinates as well as the counts
// and times: all of them are stored in 64-bit columns.
std::int64_t bffParseInt(std::string_view text);

}  // namespace korvane::telia
