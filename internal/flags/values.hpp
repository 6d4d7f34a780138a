#pragma once
// Reading flag values the way Go's strconv does for its flag package: integers with
// an optional sign, base prefixes and digit-separating underscores, and the twelve
// spellings of a boolean. Failures carry the reasons the flag messages print.

#include <cstdint>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::flags {

inline constexpr core::ErrorCode kParseError{"parse error"};
inline constexpr core::ErrorCode kRangeError{"value out of range"};

// "42", "-7", "+3", "0x1F", "0o17", "017" (octal), "0b101", "1_000"; beyond 64 bits
// kRangeError, anything else kParseError.
[[nodiscard]] core::Result<std::int64_t> parseInt(std::string_view text);

// 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False; else kParseError.
[[nodiscard]] core::Result<bool> parseBool(std::string_view text);

}  // namespace korvane::flags
