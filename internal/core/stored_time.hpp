#pragma once
// Reading back the instants PostgreSQL stores. A timestamptz column holds 4713 BC to
// 294276 AD and the values infinity and -infinity, at microsecond resolution;
// TimePoint holds only about 1678 to 2262. Rows written outside this system (a
// valid_until of 9999-12-31) and the zero time (stored as year 1) must still read,
// so this reader never fails on a well-formed stored instant:
//
//   - year 1, January 1, 00:00:00 UTC (what the zero time is written as) reads as
//     kZeroTime;
//   - an instant TimePoint cannot hold, infinities included, reads as the nearest of
//     kEarliestStoredTime and kLatestStoredTime;
//   - any other instant reads exactly.
//
// Statements select a timestamp column as "extract(epoch from <column>)": seconds
// since the epoch with up to six fractional digits, "Infinity" or "-Infinity",
// whatever the session's time zone and date style.

#include <chrono>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::core {

// The clamping limits: whole days one day inside what TimePoint holds, so that a
// clamped instant still formats at any zone offset and round-trips through the
// database unchanged. kEarliestStoredTime stays apart from kZeroTime.
inline constexpr TimePoint kLatestStoredTime =
    std::chrono::floor<std::chrono::days>(TimePoint::max()) - std::chrono::days{1};
inline constexpr TimePoint kEarliestStoredTime =
    std::chrono::ceil<std::chrono::days>(TimePoint::min() + std::chrono::days{1});

// Reads the text of "extract(epoch from <timestamptz>)" as described above. Only
// text PostgreSQL could not have produced (no digits, a stray character, more than
// six fractional digits) is an error.
[[nodiscard]] Result<TimePoint> ParseStoredEpoch(std::string_view text);

}  // namespace korvane::core
