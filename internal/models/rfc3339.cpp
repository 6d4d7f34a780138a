/*
 * Turns timestamp text into an instant in one pass from left to right: fixed-position date and
 * time, optional fraction, then a mandatory zone. The fields are checked as a calendar date and
 * clock time only after the whole text has been consumed, then reduced to UTC seconds and
 * nanoseconds. Failures are returned as errors that quote the input.
 */
#include "internal/models/rfc3339.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

#include "internal/core/text.hpp"

namespace korvane::models::detail {
namespace {

// Reads exactly `n` digits at `pos`; false when any is not a digit.
bool fixedDigits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // Checked before any indexing, so callers may ask for digits past the end; on failure `out`
  // keeps its old value.
  if (pos + n > s.size()) {
    return false;
  }
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

core::Result<core::TimePoint> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  auto bad = [&] { return core::Fail(core::Errorf("malformed RFC 3339 timestamp {}", core::Quote(s))); };

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must precede s[4] and the later direct indexing; the first fixedDigits call
  // checks its own bounds.
  if (!fixedDigits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !fixedDigits(s, 5, 2, month) ||
      s[7] != '-' || !fixedDigits(s, 8, 2, day) || s[10] != 'T' || !fixedDigits(s, 11, 2, hour) ||
      s[13] != ':' || !fixedDigits(s, 14, 2, minute) || s[16] != ':' || !fixedDigits(s, 17, 2, second)) {
    return bad();
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // A tenth digit is refused, not rounded away, which also keeps nanos below 1'000'000'000.
      if (++n > 9) {
        return bad();
      }
      nanos = nanos * 10 + (s[pos] - '0');
      ++pos;
    }
    if (n == 0) {
      return bad();
    }
    // Scales to nanoseconds: ".12" gives nanos 12 with n 2, and seven more factors of ten make
    // 120000000.
    for (; n < 9; ++n) {
      nanos *= 10;
    }
  }
  int offset_seconds = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!fixedDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !fixedDigits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    // Subtracted later to reach UTC: "+01:00" gives 3600, so 14:05:09 becomes 13:05:09.
    offset_seconds = sign * (oh * 3600 + om * 60);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) {
    return bad();
  }

  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // ok() refuses dates such as 30 February; a leap second written as 60 is refused too.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) {
    return bad();
  }
  const std::int64_t secs = static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 +
                            hour * 3600 + minute * 60 + second - offset_seconds;
  // The zero instant, as written for a time that was never set.
  constexpr std::int64_t kYearOneSecs = -62135596800;
  // Must come before the range check, which would refuse year one.
  if (secs == kYearOneSecs && nanos == 0) {
    return core::kZeroTime;
  }
  // The spare second leaves room to add nanos without overflow.
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (secs > kMaxSecs || secs < -kMaxSecs) {
    return core::Fail(core::Errorf("timestamp {} out of range", core::Quote(s)));
  }
  return core::TimePoint{nanoseconds{secs * 1'000'000'000 + nanos}};
}

}  // namespace korvane::models::detail
