#include "internal/core/stored_time.hpp"

#include <cstdint>

#include "internal/core/text.hpp"

namespace korvane::core {
namespace {

// Microseconds from the epoch to 0001-01-01T00:00:00Z, the zero time as stored.
constexpr std::int64_t kYearOneMicros = -62135596800LL * 1'000'000;

// The limits are whole days, so whole microseconds.
constexpr std::int64_t microsOf(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace

Result<TimePoint> ParseStoredEpoch(std::string_view text) {
  auto bad = [&] { return Fail(Errorf("malformed stored timestamp {}", Quote(text))); };
  if (text == "Infinity") {
    return kLatestStoredTime;
  }
  if (text == "-Infinity") {
    return kEarliestStoredTime;
  }
  std::string_view s = text;
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) {
    s.remove_prefix(1);
  }
  // The whole seconds. PostgreSQL's range ends near 9.3e12 s: more than 15 digits
  // cannot come from it.
  std::int64_t whole = 0;
  std::size_t digits = 0;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    if (++digits > 15) {
      return bad();
    }
    whole = whole * 10 + (s.front() - '0');
    s.remove_prefix(1);
  }
  if (digits == 0) {
    return bad();
  }
  std::int64_t micros = 0;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    std::size_t n = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
      if (++n > 6) {
        return bad();
      }
      micros = micros * 10 + (s.front() - '0');
      s.remove_prefix(1);
    }
    if (n == 0) {
      return bad();
    }
    for (; n < 6; ++n) {
      micros *= 10;
    }
  }
  if (!s.empty()) {
    return bad();
  }
  // Far past TimePoint's range either way (and past where microseconds would
  // overflow below).
  if (whole > 1'000'000'000'000) {
    return negative ? kEarliestStoredTime : kLatestStoredTime;
  }
  std::int64_t total = whole * 1'000'000 + micros;
  if (negative) {
    total = -total;
  }
  if (total == kYearOneMicros) {
    return kZeroTime;
  }
  if (total > microsOf(kLatestStoredTime)) {
    return kLatestStoredTime;
  }
  if (total < microsOf(kEarliestStoredTime)) {
    return kEarliestStoredTime;
  }
  return TimePoint{std::chrono::microseconds(total)};
}

}  // namespace korvane::core
