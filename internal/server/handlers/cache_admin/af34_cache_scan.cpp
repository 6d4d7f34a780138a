/*
 * Reads a cache row in the server's text form into an export entry. The columns shared with the
 * in-memory row go through the common column reader, with integer and boolean forms supplied here;
 * the three times are converted straight from text to RFC 3339. A stored time is first cut into
 * parts; it then keeps its wall time and offset if RFC 3339 can express that offset, and is
 * otherwise moved to UTC. A failure names the column, and the scan stops there.
 */
#include "internal/server/handlers/cache_admin/af34_cache_scan.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "internal/backend/telia/state/af34_cache_table.hpp"

namespace korvane::handlers {
namespace {

// Checks the bounds itself, so the parser can ask about positions past the end of a short text.
bool digitsAt(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) {
    return false;
  }
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  return true;
}

// Checks neither bounds nor characters: call it on places digitsAt has accepted. "47" gives 4,
// then 4 * 10 + 7 = 47.
int numberAt(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The texts the server gives integers and booleans, and nothing else.
core::Status readServerInt(std::string_view column, std::string_view text, std::int64_t& out) {
  // from_chars stops at the first character that does not fit, so the end must be compared too:
  // "12a" would otherwise read as 12. A number beyond 64 bits fails through ec.
  const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || text.empty()) {
    return core::Fail(core::Errorf("column {} is not an integer: {}", column, text));
  }
  return {};
}

core::Status readServerBool(std::string_view column, std::string_view text, bool& out) {
  if (text == "t") {
    out = true;
  } else if (text != "f") {
    return core::Fail(core::Errorf("column {} is not a boolean: {}", column, text));
  }
  return {};
}

constexpr telia::AF34ValueForms kServerForms = {.ReadInt = readServerInt, .ReadBool = readServerBool};

// A timestamp column in RFC 3339; `i` is the column's index in the select.
core::Status readEntryTime(const rowScanner& row, std::size_t i, std::string& out) {
  // The conversion appends to its output, so text left from an earlier row has to go first.
  out.clear();
  if (!StoredTimestampToRFC3339(row.Text(i), out)) {
    // The select starts after id.
    return core::Fail(core::Errorf("column {} is not a timestamp RFC 3339 can write: {}",
                                   telia::kAF34CacheColumns[i + 1], row.Text(i)));
  }
  return {};
}

core::Status readEntryTime(const rowScanner& row, std::size_t i, std::optional<std::string>& out) {
  if (row.IsNull(i)) {
    // Clears a time left from an earlier row when the same entry is filled again, as the stream
    // does.
    out.reset();
    return {};
  }
  if (!out) {
    out.emplace();
  }
  return readEntryTime(row, i, *out);
}

core::Status readRequiredTime(const rowScanner& row, std::size_t i, std::string& out) {
  // A NULL is reported as such here, before its text could be taken for a malformed timestamp.
  if (row.IsNull(i)) {
    return core::Fail(core::Errorf("column {} is NULL", telia::kAF34CacheColumns[i + 1]));
  }
  return readEntryTime(row, i, out);
}

}  // namespace

namespace {

// A timestamptz in the session's text form, cut into the parts the conversion
// needs; the wall time is read from the text where it is written.
struct StoredTimestamp {
  // This and the fraction are views into the caller's text, so the parts must not outlive it.
  std::string_view text;
  std::string_view fraction;  // trailing zeros cut off
  std::size_t zone = 0;       // where the offset's sign stands
  bool negative = false;
  int off_h = 0, off_m = 0, off_s = 0;
};

// YYYY-MM-DD HH:MM:SS[.ffffff]±HH[:MM[:SS]]
bool parseStoredTimestamp(std::string_view s, StoredTimestamp& t) {
  // The shortest form is 19 characters of date and time plus a sign and two digits, 22 in all. The
  // length test comes first because the fixed positions after it, and s[19] below, are read
  // without a check.
  if (s.size() < 22 || !digitsAt(s, 0, 4) || s[4] != '-' || !digitsAt(s, 5, 2) || s[7] != '-' || !digitsAt(s, 8, 2) ||
      s[10] != ' ' || !digitsAt(s, 11, 2) || s[13] != ':' || !digitsAt(s, 14, 2) || s[16] != ':' ||
      !digitsAt(s, 17, 2)) {
    return false;
  }
  t.text = s;
  std::size_t pos = 19;
  if (s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      ++pos;
    }
    t.fraction = s.substr(start, pos - start);
    // A point without digits is refused, and so are more than nine digits, which is finer than
    // nanoseconds.
    if (t.fraction.empty() || t.fraction.size() > 9) {
      return false;
    }
  }
  // ".120000" becomes "12", and ".000" becomes empty, so that no point is written later.
  while (!t.fraction.empty() && t.fraction.back() == '0') {
    t.fraction.remove_suffix(1);
  }
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) {
    return false;
  }
  t.negative = s[pos] == '-';
  t.zone = pos;
  if (!digitsAt(s, pos + 1, 2)) {
    return false;
  }
  t.off_h = numberAt(s, pos + 1, 2);
  pos += 3;
  // Minutes and then seconds may follow the hours. With "+05:30" the first block takes the 30 and
  // the second finds nothing left.
  if (pos < s.size()) {
    if (s[pos] != ':' || !digitsAt(s, pos + 1, 2)) {
      return false;
    }
    t.off_m = numberAt(s, pos + 1, 2);
    pos += 3;
  }
  if (pos < s.size()) {
    if (s[pos] != ':' || !digitsAt(s, pos + 1, 2)) {
      return false;
    }
    t.off_s = numberAt(s, pos + 1, 2);
    pos += 3;
  }
  return pos == s.size();  // " BC", or anything else after the offset, fails
}

void appendFraction(const StoredTimestamp& t, std::string& out) {
  if (!t.fraction.empty()) {
    out.push_back('.');
    out.append(t.fraction);
  }
}

// The wall time stands as delivered; only the offset changes form.
void writeAsDelivered(const StoredTimestamp& t, std::string& out) {
  out.append(t.text.substr(0, 10));
  out.push_back('T');
  out.append(t.text.substr(11, 8));
  appendFraction(t, out);
  // The seconds of the offset are 0 on this path, so hours and minutes alone decide on Z.
  // "2024-03-01 12:00:00.50+02" becomes "2024-03-01T12:00:00.5+02:00".
  if (t.off_h == 0 && t.off_m == 0) {
    out.push_back('Z');
  } else {
    out.append(t.text.substr(t.zone, 3));
    out.push_back(':');
    out.append(fmt::format("{:02d}", t.off_m));
  }
}

// RFC 3339 offsets have no seconds: the same instant in UTC. False, with nothing
// written, when that instant falls outside years 1 to 9999.
bool writeInUTC(const StoredTimestamp& t, std::string& out) {
  using namespace std::chrono;
  const std::string_view s = t.text;
  const year_month_day ymd{year{numberAt(s, 0, 4)}, month{static_cast<unsigned>(numberAt(s, 5, 2))},
                           day{static_cast<unsigned>(numberAt(s, 8, 2))}};
  // The parser checked digits but not the calendar, so a date such as 30 February is stopped here
  // before it is used in arithmetic.
  if (!ymd.ok()) {
    return false;
  }
  // An offset east of UTC is positive and is subtracted. For +01:12:12 it is 4332 seconds, so
  // midnight on 1 January becomes 22:47:48 on 31 December of the year before.
  const seconds offset{(t.negative ? -1 : 1) * (t.off_h * 3600 + t.off_m * 60 + t.off_s)};
  const sys_seconds local =
      sys_days{ymd} + hours{numberAt(s, 11, 2)} + minutes{numberAt(s, 14, 2)} + seconds{numberAt(s, 17, 2)};
  const sys_seconds utc = local - offset;
  // floor rounds down for times before 1970 too, which keeps the time of day from going negative.
  const auto utc_day = floor<days>(utc);
  const year_month_day utc_ymd{utc_day};
  const hh_mm_ss<seconds> hms{utc - utc_day};
  const int y = static_cast<int>(utc_ymd.year());
  if (y < 1 || y > 9999) {
    return false;
  }
  out.append(fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", y, static_cast<unsigned>(utc_ymd.month()),
                         static_cast<unsigned>(utc_ymd.day()), hms.hours().count(), hms.minutes().count(),
                         hms.seconds().count()));
  // The offset is a whole number of seconds, so the fraction is the same in UTC.
  appendFraction(t, out);
  out.push_back('Z');
  return true;
}

}  // namespace

// Appends the converted time to out and returns true; on false out is as it was, because both the
// parser and the UTC path fail before they write.
bool StoredTimestampToRFC3339(std::string_view s, std::string& out) {
  StoredTimestamp t;
  if (!parseStoredTimestamp(s, t)) {
    return false;
  }
  if (t.off_s == 0) {
    writeAsDelivered(t, out);
    return true;
  }
  return writeInUTC(t, out);
}

// Fills the entry from one row of the shared select. The column count is compared first because
// the reads below go by position, and a row of another shape would put values into the wrong
// fields. After a failure the entry may be partly filled and should not be written.
core::Status scanAF34Entry(const rowScanner& row, af34CacheEntry& e) {
  if (row.Size() != kAF34EntryColumnCount) {
    return core::Fail(core::Errorf("row has {} columns, want {}", row.Size(), kAF34EntryColumnCount));
  }
  telia::AF34CacheRow& r = e.Row;
  if (auto st = telia::scanAF34Columns(row, 0, kServerForms, r); !st) {
    return st;
  }
  // Here a NULL product list reads as an empty one, which the export writes as [].
  if (!r.FiberAreaProducts) {
    r.FiberAreaProducts.emplace();
  }
  // The indexes of the times are positions in the select, so a change to its columns has to be
  // followed here.
  if (auto st = readRequiredTime(row, 44, e.ImportedAt); !st) {
    return st;
  }
  if (auto st = readRequiredTime(row, 45, e.UpdatedAt); !st) {
    return st;
  }
  return readEntryTime(row, 46, e.TWFRefreshedAt);
}

}  // namespace korvane::handlers
