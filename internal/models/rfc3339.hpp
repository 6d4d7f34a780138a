#pragma once
// Module-internal: reading RFC 3339 timestamps back ("2025-03-01T13:05:09.12Z",
// "2025-03-01T14:05:09+01:00"), the form the records are written in.

#include <string_view>

#include "internal/core/error.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::models::detail {

// Up to nine fractional digits; "Z" or a ±hh:mm offset; upper-case "T" and "Z".
// Instants outside what TimePoint can hold (about 1678 to 2262) are an error.
[[nodiscard]] core::Result<core::TimePoint> ParseRFC3339(std::string_view text);

}  // namespace korvane::models::detail
