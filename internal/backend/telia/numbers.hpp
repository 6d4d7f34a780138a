#pragma once
// Numbers in Telia's documents, read strictly: the whole text must be the number,
// with no blanks around it (" 5" and "5x" do not read).

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::telia {

// An optional sign and decimal digits.
std::optional<std::int64_t> parseInteger(std::string_view text);

// An optional sign, digits with an optional fraction, an optional exponent
// ("1200.50", "-3", "1e3"). Non-finite values ("NaN", "Inf", or a value too
// large for a double) do not read: a charge must be a real amount. A negative
// zero reads as 0.
std::optional<double> parseDecimal(std::string_view text);

}  // namespace korvane::telia
