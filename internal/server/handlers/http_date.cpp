/*
 * Converts between time points and the date texts of HTTP headers. Formatting writes one fixed
 * layout, while parsing tries three layouts in turn, each with a fresh scanner from the start of
 * the text. A layout that matches hands its numbers to makeTime, which checks their ranges; any
 * mismatch yields nullopt.
 */
#include "internal/server/handlers/http_date.hpp"

#include <array>
#include <cstdio>

namespace korvane::handlers {
namespace {

// Sunday comes first because FormatHTTPDate indexes this table with weekday::c_encoding, where
// Sunday is 0.
constexpr std::array<std::string_view, 7> kShortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text; every reader consumes exactly what it accepts.
class DateScanner {
 public:
  // Keeps a view only, so the text must outlive the scanner.
  explicit DateScanner(std::string_view text) : s_(text) {}

  // Consumes nothing on a mismatch, which lets OneOf try name after name at the same position.
  // Case matters: "sat" does not match "Sat".
  bool Literal(std::string_view lit) {
    if (s_.substr(pos_, lit.size()) != lit) {
      return false;
    }
    pos_ += lit.size();
    return true;
  }
  // Exactly `n` digits.
  bool Digits(int n, int& out) {
    // A failure part way leaves the cursor after the digits already read, so a scanner is not
    // reused once a reader has failed.
    out = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') {
        return false;
      }
      out = out * 10 + (s_[pos_++] - '0');
    }
    return true;
  }
  // A day of month written with two digits or as a blank and one digit.
  bool PaddedDay(int& out) {
    if (pos_ < s_.size() && s_[pos_] == ' ') {
      ++pos_;
      return Digits(1, out);
    }
    return Digits(2, out);
  }
  template <std::size_t N>
  bool OneOf(const std::array<std::string_view, N>& names, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool Clock(int& h, int& m, int& s) {
    return Digits(2, h) && Literal(":") && Digits(2, m) && Literal(":") && Digits(2, s);
  }
  bool AtEnd() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// The month index counts from 0, as OneOf returns it, hence the + 1. ymd.ok() refuses days the
// month lacks, such as 30 February, and a seconds value of 60 is refused too.
std::optional<HTTPTime> makeTime(int year, int month_index, int day, int h, int m, int s) {
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month_index + 1)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok() || h > 23 || m > 59 || s > 59) {
    return std::nullopt;
  }
  return sys_days{ymd} + hours{h} + minutes{m} + seconds{s};
}

// Matches "Sat, 01 Mar 2025 08:05:09 GMT". The weekday must be a known name but is not compared
// with the date.
std::optional<HTTPTime> parseRFC1123(std::string_view text) {
  DateScanner sc(text);
  int wd, day, mon, year, h, m, s;
  if (sc.OneOf(kShortDays, wd) && sc.Literal(", ") && sc.Digits(2, day) && sc.Literal(" ") && sc.OneOf(kMonths, mon) &&
      sc.Literal(" ") && sc.Digits(4, year) && sc.Literal(" ") && sc.Clock(h, m, s) && sc.Literal(" GMT") &&
      sc.AtEnd()) {
    return makeTime(year, mon, day, h, m, s);
  }
  return std::nullopt;
}

// Matches "Saturday, 01-Mar-25 08:05:09 GMT", where 25 becomes 2025.
std::optional<HTTPTime> parseRFC850(std::string_view text) {
  DateScanner sc(text);
  int wd, day, mon, yy, h, m, s;
  if (sc.OneOf(kLongDays, wd) && sc.Literal(", ") && sc.Digits(2, day) && sc.Literal("-") && sc.OneOf(kMonths, mon) &&
      sc.Literal("-") && sc.Digits(2, yy) && sc.Literal(" ") && sc.Clock(h, m, s) && sc.Literal(" GMT") && sc.AtEnd()) {
    // Two-digit years: 69 to 99 are the 1900s, the rest this century.
    return makeTime(yy >= 69 ? 1900 + yy : 2000 + yy, mon, day, h, m, s);
  }
  return std::nullopt;
}

// Matches "Sat Mar  1 08:05:09 2025": the first blank is the separator and PaddedDay takes the
// second along with the digit.
std::optional<HTTPTime> parseANSIC(std::string_view text) {
  DateScanner sc(text);
  int wd, day, mon, year, h, m, s;
  if (sc.OneOf(kShortDays, wd) && sc.Literal(" ") && sc.OneOf(kMonths, mon) && sc.Literal(" ") && sc.PaddedDay(day) &&
      sc.Literal(" ") && sc.Clock(h, m, s) && sc.Literal(" ") && sc.Digits(4, year) && sc.AtEnd()) {
    return makeTime(year, mon, day, h, m, s);
  }
  return std::nullopt;
}

}  // namespace

std::string FormatHTTPDate(HTTPTime t) {
  using namespace std::chrono;
  // Rounds down, so times before 1970 work too: one second before the epoch is day -1 at 23:59:59,
  // where truncation would give day 0 and a negative time.
  const sys_days days = floor<std::chrono::days>(t);
  const year_month_day ymd{days};
  const hh_mm_ss hms{t - days};
  const weekday wd{days};
  char buf[40];
  // A four-digit year gives 29 characters plus the terminator. Passing data() to %s is valid
  // because the table entries view whole, null-terminated literals.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kShortDays[wd.c_encoding()].data(),
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1].data(),
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

// The order does not affect the result, since a text fits at most one layout: "Saturday, " fails
// the first at "urday", and the third wants a blank where the first wants a comma.
std::optional<HTTPTime> ParseHTTPDate(std::string_view text) {
  if (auto t = parseRFC1123(text)) {
    return t;
  }
  if (auto t = parseRFC850(text)) {
    return t;
  }
  return parseANSIC(text);
}

}  // namespace korvane::handlers
