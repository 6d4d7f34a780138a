#pragma once
// Small text forms the messages and readers share: double-quoted text with escapes,
// strict decimal integers, the shortest round-trip form of a number, and ASCII
// trimming and case folding.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::core {

// Double-quoted with Go-style escapes: \" \\ \a \b \f \n \r \t \v, \xNN for other
// control bytes and invalid UTF-8, \uNNNN for non-printing characters. Printable
// UTF-8 stays as it is: Quote("umeå") is "\"umeå\"".
std::string Quote(std::string_view text);

// A signed decimal integer: an optional "+" or "-", then digits only; no spaces,
// no other bases, no separators. Out-of-range values are an error.
[[nodiscard]] Result<std::int64_t> ParseInt64(std::string_view text);

// The shortest text that reads back as the same double, in the JSON form: plain
// digits for 1e-6 <= |v| < 1e21 ("15", "0.25"), exponent form otherwise ("1e+21",
// "1e-7"). NaN and infinities have no JSON form; they give "null".
std::string FormatJSONNumber(double value);
// FormatJSONNumber(value) appended to `out`.
void AppendJSONNumber(std::string& out, double value);

// Lower-case hexadecimal digits of each byte: "\x01\xab" gives "01ab".
std::string HexEncode(std::string_view bytes);

std::string_view TrimSpace(std::string_view text);
std::string ToLowerASCII(std::string_view text);
std::string ToUpperASCII(std::string_view text);

}  // namespace korvane::core
