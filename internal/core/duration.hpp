#pragma once
// Spans of time in the text form the configuration and the messages use:
// "5m0s", "1.5µs", "168h0m0s", "-5s", "0s" when printing; "1h30m", "2.5s", "300ms",
// "0" when reading. Hours are never folded into days.

#include <chrono>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::core {

using Duration = std::chrono::nanoseconds;

// Largest unit first: "72h3m0.5s"; spans under a second in ms, µs or ns ("1.5ms").
std::string FormatDuration(Duration d);

// An optional sign, then one or more decimal numbers each with an optional fraction
// and a unit (ns, us, µs, ms, s, m, h). A bare "0" is accepted; a number without a
// unit, an unknown unit or an overflow is an error.
[[nodiscard]] Result<Duration> ParseDuration(std::string_view text);

}  // namespace korvane::core
