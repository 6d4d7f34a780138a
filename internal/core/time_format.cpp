#include "internal/core/time_format.hpp"

#include <cstdint>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "internal/core/text.hpp"

namespace korvane::core {

std::chrono::seconds LocalOffset(TimePoint t) {
  if (IsZeroTime(t)) {
    return std::chrono::seconds::zero();
  }
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm local{};
  localtime_r(&secs, &local);
  return std::chrono::seconds(local.tm_gmtoff);
}

std::string FormatRFC3339(TimePoint t, std::chrono::seconds offset, Fraction fraction) {
  using namespace std::chrono;
  if (IsZeroTime(t)) {
    return fraction == Fraction::Millis ? "0001-01-01T00:00:00.000Z" : "0001-01-01T00:00:00Z";
  }
  // Whole seconds and nanoseconds apart, and the offset added in seconds: near
  // either end of TimePoint's range, t + offset in nanoseconds would wrap around, and
  // near 1677 so would the start of t's day. Every TimePoint formats at any offset.
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  std::int64_t secs_utc = t.time_since_epoch().count() / kNanosPerSecond;
  std::int64_t nanos = t.time_since_epoch().count() % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --secs_utc;
  }
  const sys_seconds shifted{seconds{secs_utc} + offset};
  const auto day = floor<days>(shifted);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{shifted - day};

  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (fraction == Fraction::Millis) {
    out += fmt::format(".{:03d}", nanos / 1'000'000);
  } else if (nanos != 0) {
    std::string digits = fmt::format("{:09d}", nanos);
    while (!digits.empty() && digits.back() == '0') {
      digits.pop_back();
    }
    out += '.' + digits;
  }
  const auto off = offset.count();
  if (off == 0) {
    out += 'Z';
  } else {
    const auto abs = off < 0 ? -off : off;
    out += fmt::format("{}{:02d}:{:02d}", off < 0 ? '-' : '+', abs / 3600, (abs % 3600) / 60);
  }
  return out;
}

std::string FormatMillisLocal(TimePoint t) {
  const std::chrono::seconds offset = LocalOffset(t);
  if (IsZeroTime(t) || t.time_since_epoch().count() < 0) {
    return FormatRFC3339(t, offset, Fraction::Millis);
  }
  // Every log line of a busy server is stamped here, many within one second: the
  // text of a second (and zone offset) is kept per thread and only the
  // milliseconds are written anew.
  struct Second {
    std::int64_t secs = -1;
    std::chrono::seconds offset{0};
    std::string text;  // as FormatRFC3339 writes it, ".000" in place of the millis
  };
  thread_local Second last;
  const std::int64_t nanos = t.time_since_epoch().count();
  const std::int64_t secs = nanos / 1'000'000'000;
  if (secs != last.secs || offset != last.offset) {
    last.text = FormatRFC3339(TimePoint(std::chrono::seconds(secs)), offset, Fraction::Millis);
    last.secs = secs;
    last.offset = offset;
  }
  std::string out = last.text;
  const auto millis = static_cast<int>(nanos / 1'000'000 % 1000);
  // "YYYY-MM-DDTHH:MM:SS.mmm": the millis are the three characters after the dot.
  out[20] = static_cast<char>('0' + millis / 100);
  out[21] = static_cast<char>('0' + millis / 10 % 10);
  out[22] = static_cast<char>('0' + millis % 10);
  return out;
}

std::string FormatRFC3339Nano(TimePoint t, std::chrono::seconds offset) {
  return FormatRFC3339(t, offset, Fraction::Nano);
}

namespace {

// Reads exactly `n` digits at `pos`; false when any is not a digit.
bool fixedDigits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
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

Result<TimePoint> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  auto bad = [&] { return Fail(Errorf("malformed RFC 3339 timestamp {}", Quote(s))); };

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!fixedDigits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !fixedDigits(s, 5, 2, month) || s[7] != '-' ||
      !fixedDigits(s, 8, 2, day) || s[10] != 'T' || !fixedDigits(s, 11, 2, hour) || s[13] != ':' ||
      !fixedDigits(s, 14, 2, minute) || s[16] != ':' || !fixedDigits(s, 17, 2, second)) {
    return bad();
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (++n > 9) {
        return bad();
      }
      nanos = nanos * 10 + (s[pos] - '0');
      ++pos;
    }
    if (n == 0) {
      return bad();
    }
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
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) {
    return bad();
  }
  const std::int64_t secs = static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 + hour * 3600 +
                            minute * 60 + second - offset_seconds;
  // The zero instant, as written for a time that was never set.
  constexpr std::int64_t kYearOneSecs = -62135596800;
  if (secs == kYearOneSecs && nanos == 0) {
    return kZeroTime;
  }
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (secs > kMaxSecs || secs < -kMaxSecs) {
    return Fail(Errorf("timestamp {} out of range", Quote(s)));
  }
  return TimePoint{nanoseconds{secs * 1'000'000'000 + nanos}};
}

}  // namespace korvane::core
