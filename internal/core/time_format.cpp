#include "internal/core/time_format.hpp"

#include <ctime>

#include <fmt/format.h>

namespace korvane::core {

std::chrono::seconds LocalOffset(TimePoint t) {
  if (IsZeroTime(t)) {
    return std::chrono::seconds::zero();
  }
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm local{};
  localtime_r(&secs, &local);
  return std::chrono::seconds(local.tm_gmtoff);
}

std::string FormatRFC3339(TimePoint t, std::chrono::seconds offset, Fraction fraction) {
  using namespace std::chrono;
  if (IsZeroTime(t)) {
    return fraction == Fraction::Millis ? "0001-01-01T00:00:00.000Z" : "0001-01-01T00:00:00Z";
  }
  const auto shifted = t + offset;
  const auto day = floor<days>(shifted);
  const year_month_day ymd{day};
  const auto since_midnight = shifted - day;
  const auto secs = floor<seconds>(since_midnight);
  const hh_mm_ss<seconds> hms{secs};
  const auto nanos = (since_midnight - secs).count();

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

std::string FormatMillisLocal(TimePoint t) { return FormatRFC3339(t, LocalOffset(t), Fraction::Millis); }

std::string FormatRFC3339Nano(TimePoint t, std::chrono::seconds offset) {
  return FormatRFC3339(t, offset, Fraction::Nano);
}

}  // namespace korvane::core
