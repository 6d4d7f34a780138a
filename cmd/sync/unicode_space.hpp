#pragma once
// Trimming Unicode white space, as operators' files carry it: a no-break space
// after a value from a spreadsheet, a CR before the line feed.

#include <string_view>

namespace korvane::synccmd {

std::string_view trimSpaceLeft(std::string_view text);
std::string_view trimSpaceRight(std::string_view text);
std::string_view trimSpace(std::string_view text);

}  // namespace korvane::synccmd
