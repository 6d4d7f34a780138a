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

// Reads the decimal digits at the front of `s` (consuming them) into a value; stops
// after `max` + 1 digits, so `count` above `max` means too many.
std::int64_t leadingDigits(std::string_view& s, std::size_t max, std::size_t& count) {
  std::int64_t value = 0;
  count = 0;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9' && count <= max) {
    value = value * 10 + (s.front() - '0');
    s.remove_prefix(1);
    ++count;
  }
  return value;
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
  // The whole seconds (PostgreSQL's range ends near 9.3e12 s: more than 15 digits
  // cannot come from it), then up to six fractional digits.
  std::size_t digits = 0;
  const std::int64_t whole = leadingDigits(s, 15, digits);
  if (digits == 0 || digits > 15) {
    return bad();
  }
  std::int64_t micros = 0;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    micros = leadingDigits(s, 6, digits);
    if (digits == 0 || digits > 6) {
      return bad();
    }
    for (; digits < 6; ++digits) {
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
