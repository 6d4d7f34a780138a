#include "internal/server/handlers/cache_admin/af34_cache_scan.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "internal/backend/telia/state/af34_cache_table.hpp"
#include "internal/backend/telia/state/fiber_area_products.hpp"

namespace korvane::handlers {
namespace {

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

int numberAt(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Reads the columns of one row; the first failure is kept and later reads do
// nothing, so the caller checks once at the end.
class ColumnReader {
 public:
  explicit ColumnReader(const rowScanner& row) : row_(row) {}

  void Plain(std::size_t i, std::string& out) {
    if (failed()) {
      return;
    }
    if (row_.IsNull(i)) {
      fail(i, "is NULL");
      return;
    }
    out.assign(row_.Text(i));
  }

  void Text(std::size_t i, std::string& out) {
    if (!failed()) {
      out.assign(row_.Text(i));
    }
  }

  void Int(std::size_t i, std::int64_t& out) {
    out = 0;
    if (failed() || row_.IsNull(i)) {
      return;
    }
    readInt(i, out);
  }

  // NULL stays absent: the row tells an unknown count from none.
  void OptionalInt(std::size_t i, std::optional<std::int64_t>& out) {
    if (failed() || row_.IsNull(i)) {
      out.reset();
      return;
    }
    readInt(i, out.emplace());
  }

  void Bool(std::size_t i, bool& out) {
    out = false;
    if (failed() || row_.IsNull(i)) {
      return;
    }
    const std::string_view t = row_.Text(i);
    if (t == "t") {
      out = true;
    } else if (t != "f") {
      fail(i, fmt::format("is not a boolean: {}", t));
    }
  }

  void Time(std::size_t i, std::string& out) {
    if (failed()) {
      return;
    }
    if (row_.IsNull(i)) {
      fail(i, "is NULL");
      return;
    }
    ReadTime(i, out);
  }

  void OptionalTime(std::size_t i, std::optional<std::string>& out) {
    if (failed() || row_.IsNull(i)) {
      out.reset();
      return;
    }
    if (!out) {
      out.emplace();
    }
    ReadTime(i, *out);
  }

  void TextList(std::size_t i, std::optional<std::vector<std::string>>& out) {
    if (!out) {
      out.emplace();
    }
    if (failed() || row_.IsNull(i)) {
      out->clear();
      return;
    }
    if (auto st = telia::ReadFiberAreaProducts(row_.Text(i), *out); !st) {
      fail(i, "is " + st.error().Message());
    }
  }

  core::Status Done() {
    if (error_) {
      return core::Fail(std::move(*error_));
    }
    return {};
  }

 private:
  void readInt(std::size_t i, std::int64_t& out) {
    const std::string_view t = row_.Text(i);
    const auto res = std::from_chars(t.data(), t.data() + t.size(), out);
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || t.empty()) {
      fail(i, fmt::format("is not an integer: {}", t));
    }
  }

  void ReadTime(std::size_t i, std::string& out) {
    out.clear();
    if (!StoredTimestampToRFC3339(row_.Text(i), out)) {
      fail(i, fmt::format("is not a timestamp RFC 3339 can write: {}", row_.Text(i)));
    }
  }

  bool failed() const { return error_.has_value(); }
  void fail(std::size_t i, std::string_view what) {
    // The select starts after id.
    error_ = core::Error(fmt::format("column {} {}", telia::kAF34CacheColumns[i + 1], what));
  }

  const rowScanner& row_;
  std::optional<core::Error> error_;
};

}  // namespace

namespace {

// A timestamptz in the session's text form, cut into the parts the conversion
// needs; the wall time is read from the text where it is written.
struct StoredTimestamp {
  std::string_view text;
  std::string_view fraction;  // trailing zeros cut off
  std::size_t zone = 0;       // where the offset's sign stands
  bool negative = false;
  int off_h = 0, off_m = 0, off_s = 0;
};

// YYYY-MM-DD HH:MM:SS[.ffffff]±HH[:MM[:SS]]
bool parseStoredTimestamp(std::string_view s, StoredTimestamp& t) {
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
    if (t.fraction.empty() || t.fraction.size() > 9) {
      return false;
    }
  }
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
  if (!ymd.ok()) {
    return false;
  }
  const seconds offset{(t.negative ? -1 : 1) * (t.off_h * 3600 + t.off_m * 60 + t.off_s)};
  const sys_seconds local =
      sys_days{ymd} + hours{numberAt(s, 11, 2)} + minutes{numberAt(s, 14, 2)} + seconds{numberAt(s, 17, 2)};
  const sys_seconds utc = local - offset;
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
  appendFraction(t, out);
  out.push_back('Z');
  return true;
}

}  // namespace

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

core::Status scanAF34Entry(const rowScanner& row, af34CacheEntry& e) {
  if (row.Size() != kAF34EntryColumnCount) {
    return core::Fail(core::Errorf("row has {} columns, want {}", row.Size(), kAF34EntryColumnCount));
  }
  telia::AF34CacheRow& r = e.Row;
  ColumnReader c(row);
  c.Plain(0, r.Street);
  c.Plain(1, r.StreetNumber);
  c.Plain(2, r.Entrance);
  c.Plain(3, r.City);
  c.Plain(4, r.PostalCode);
  c.Plain(5, r.PointID);
  c.Text(6, r.TWFConnectionPoint);
  c.Text(7, r.TWFONode);
  c.Text(8, r.TWFONodeFQN);
  c.Int(9, r.TWFDeliveryNormal);
  c.Int(10, r.TWFDeliveryFast);
  c.Bool(11, r.TWFFixedPrice);
  c.Text(12, r.TWFClass);
  c.Int(13, r.TWFCapacityColor);
  c.Text(14, r.TWFOffers);
  c.Text(15, r.TWFWalkway);
  c.Int(16, r.TWCMaxBandwidth);
  c.Int(17, r.TWCDeliveryTime);
  c.Int(18, r.EthSEMaxBandwidth);
  c.Text(19, r.EthSEMaxSLA);
  c.Int(20, r.EthSEDeliveryTime);
  c.Text(21, r.CopperCoverageArea);
  c.Text(22, r.CopperLineLength);
  c.Text(23, r.CopperCabinet);
  c.Text(24, r.CopperPeriod);
  c.Int(25, r.IPSEMaxBandwidth);
  c.Int(26, r.CoordX);
  c.Int(27, r.CoordY);
  c.Text(28, r.RawResponse);  // empty (and NULL) is none
  c.Text(29, r.TWFONodeSiteID);
  c.Int(30, r.TWFDistance);
  c.OptionalInt(31, r.TWFFreeSingle);
  c.OptionalInt(32, r.TWFFreePair);
  c.Text(33, r.FiberArea);
  c.Text(34, r.FiberAreaPhase);
  c.TextList(35, r.FiberAreaProducts);
  c.Bool(36, r.FiberAreaOrderable);
  c.Int(37, r.EthNordicMaxBandwidth);
  c.Text(38, r.EthNordicMaxSLA);
  c.Int(39, r.EthNordicDeliveryTime);
  c.Text(40, r.CapBasicMaxSLA);
  c.Text(41, r.CapBasicMunicipality);
  c.Text(42, r.CapBasicCounty);
  c.Plain(43, r.Source);
  c.Time(44, e.ImportedAt);
  c.Time(45, e.UpdatedAt);
  c.OptionalTime(46, e.TWFRefreshedAt);
  return c.Done();
}

}  // namespace korvane::handlers
