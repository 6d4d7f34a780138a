#pragma once
// Timestamps as text: RFC 3339 with a zone offset ("Z" at offset zero), either with
// exactly three fractional digits (log lines) or with up to nine, trailing zeros
// dropped (API records).

#include <chrono>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::core {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// The zero instant: year 1, January 1, 00:00:00 UTC, what a record holds when a time
// was never set. TimePoint cannot reach year 1, so its smallest value stands in for
// it; the formatters write it as "0001-01-01T00:00:00Z" in any zone.
inline constexpr TimePoint kZeroTime = TimePoint::min();
inline constexpr bool IsZeroTime(TimePoint t) { return t == kZeroTime; }

// The local zone's offset from UTC at `t` (from TZ or the system zone).
std::chrono::seconds LocalOffset(TimePoint t);

// "2025-03-01T14:05:09.120+01:00": local time, exactly three fractional digits.
std::string FormatMillisLocal(TimePoint t);

// "2025-03-01T13:05:09.12Z": up to nine fractional digits, none when whole seconds.
std::string FormatRFC3339Nano(TimePoint t, std::chrono::seconds offset = std::chrono::seconds::zero());

// Fraction digits: kMillis always three, kNano up to nine with trailing zeros dropped.
// Any TimePoint formats correctly at any offset, the ends of its range included.
enum class Fraction { Millis, Nano };
std::string FormatRFC3339(TimePoint t, std::chrono::seconds offset, Fraction fraction);

// Reads the forms above back: up to nine fractional digits, "Z" or a ±hh:mm
// offset, upper-case "T" and "Z". "0001-01-01T00:00:00Z" gives kZeroTime; other
// instants outside what TimePoint can hold (about 1678 to 2262) are an error.
[[nodiscard]] Result<TimePoint> ParseRFC3339(std::string_view text);

}  // namespace korvane::core
