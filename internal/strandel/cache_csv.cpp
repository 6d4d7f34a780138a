/*
 * Turns CSV records into cache rows and hands them one at a time to a sink. parseCacheCSVRecords
 * does the reading: it consumes the header, rejects records that are too short or lack a required
 * field, and has rowOf convert the rest by position. parseCacheCSV hides the raw fields from its
 * sink, and parseCSV gathers the rows in a vector. The number helper reports no errors, so a
 * stored 0 may also mean an empty or unreadable field.
 */
#include "internal/strandel/cache_csv.hpp"

#include <limits>
#include <string>

#include "internal/core/text.hpp"
#include "internal/core/utf8.hpp"
#include "internal/strandel/csv_reader.hpp"

namespace korvane::strandel {
namespace {

// Takes a decoded character, not a byte: 0xA0 also occurs as the second byte of "à" (C3 A0), which
// a byte-wise test would cut in half.
bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

// The size of the white-space character that ends `text`, or 0.
std::size_t trailingSpace(std::string_view text) {
  // A UTF-8 character is at most four bytes: find where the last one starts.
  std::size_t start = text.size() - 1;
  // Steps back over continuation bytes, as from A0 to C2 in a no-break space. The text must not be
  // empty, or the start index above wraps around; trimField checks this before each call.
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const auto r = core::DecodeRune(text.substr(start));
  // The character must end exactly where the text does. For a space followed by a stray 0x80, the
  // space decodes with size 1 and ends a byte early, so the result is 0 and nothing is trimmed.
  return r.valid && start + r.size == text.size() && isUnicodeSpace(r.rune) ? r.size : 0;
}

std::string text(std::string_view field) { return std::string(trimField(field)); }

// Indexes up to f[27] without a check, so the caller must first have made sure of kCacheCSVFields
// fields.
telia::AF34CacheRow rowOf(const std::vector<std::string_view>& f, std::string_view source) {
  telia::AF34CacheRow r;
  r.Street = text(f[0]);
  r.StreetNumber = text(f[1]);
  r.Entrance = text(f[2]);
  r.City = text(f[3]);
  r.PostalCode = text(f[4]);
  r.PointID = text(f[5]);
  r.TWFConnectionPoint = text(f[6]);
  r.TWFONode = text(f[7]);
  r.TWFONodeFQN = text(f[8]);
  r.TWFDeliveryNormal = parseInt(f[9]);
  r.TWFDeliveryFast = parseInt(f[10]);
  r.TWFFixedPrice = parseBool(f[11]);
  r.TWFClass = text(f[12]);
  r.TWFCapacityColor = parseInt(f[13]);
  r.TWFOffers = text(f[14]);
  r.TWFWalkway = text(f[15]);
  r.TWCMaxBandwidth = parseInt(f[16]);
  r.TWCDeliveryTime = parseInt(f[17]);
  r.EthSEMaxBandwidth = parseInt(f[18]);
  r.EthSEMaxSLA = text(f[19]);
  r.EthSEDeliveryTime = parseInt(f[20]);
  r.CopperCoverageArea = text(f[21]);
  r.CopperLineLength = text(f[22]);
  r.CopperCabinet = text(f[23]);
  r.CopperPeriod = text(f[24]);
  r.IPSEMaxBandwidth = parseInt(f[25]);
  r.CoordX = parseInt(f[26]);
  r.CoordY = parseInt(f[27]);
  r.Source = std::string(source);
  return r;
}

}  // namespace

// The result is a view into the caller's text and lives no longer than it. Bytes that do not
// decode count as content and stop the trimming at that end.
std::string_view trimField(std::string_view field) {
  while (!field.empty()) {
    const auto r = core::DecodeRune(field);
    if (!r.valid || !isUnicodeSpace(r.rune)) {
      break;
    }
    field.remove_prefix(r.size);
  }
  while (!field.empty()) {
    const std::size_t n = trailingSpace(field);
    if (n == 0) {
      break;
    }
    field.remove_suffix(n);
  }
  return field;
}

std::int64_t parseInt(std::string_view field) {
  const std::string_view t = trimField(field);
  std::size_t i = 0;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) {
    return 0;
  }
  // Accumulated as a negative number, which holds the 64-bit minimum as well.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  // Once this is set the digits are no longer added up, but the loop runs on, so that a letter
  // after a very long number still gives 0 and not a limit.
  bool overflow = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c < '0' || c > '9') {
      return 0;
    }
    const int d = c - '0';
    // Tests whether value * 10 - d would fall below kMin before computing it, as signed overflow
    // is undefined. At value -922337203685477580 the digit 8 still fits and gives kMin exactly;
    // for 9 the bound is -922337203685477579, so it overflows.
    if (!overflow && (value < (kMin + d) / 10)) {
      overflow = true;
    }
    if (!overflow) {
      value = value * 10 - d;
    }
  }
  if (overflow) {
    return negative ? kMin : kMax;
  }
  if (!negative) {
    // 9223372036854775808 without a minus sign reaches kMin with no overflow noted, and kMin has
    // no positive counterpart to negate to.
    return value == kMin ? kMax : -value;
  }
  return value;
}

bool parseBool(std::string_view field) { return core::ToLowerASCII(trimField(field)) == "true"; }

CSVCounts parseCacheCSV(std::istream& in, std::string_view source, const logging::PlainLogger* log,
                        const RowSink& sink) {
  return parseCacheCSVRecords(
      in, source, log,
      [&sink](telia::AF34CacheRow&& row, const std::vector<std::string_view>&) { return sink(std::move(row)); });
}

CSVCounts parseCacheCSVRecords(std::istream& in, std::string_view source, const logging::PlainLogger* log,
                               const RecordRowSink& sink) {
  CSVCounts counts;
  CSVReader reader(in);
  std::vector<std::string_view> fields;
  auto header = reader.Read(fields);
  // Covers both a failed read and an input that has already ended; either way the counts stay at
  // zero.
  if (!header || !*header) {
    if (log != nullptr) {
      log->Printf("warn: could not read CSV header: {}",
                  header ? std::string(kEndOfInput.Text()) : header.error().Message());
    }
    return counts;
  }
  counts.unreadable = forEachRecord(reader, log, [&](std::int64_t line, const std::vector<std::string_view>& f) {
    if (f.size() < kCacheCSVFields) {
      if (log != nullptr) {
        log->Printf("line {}: only {} columns (need {}, skipping)", line, f.size(), kCacheCSVFields);
      }
      ++counts.skipped;
      return true;
    }
    // Checked after trimming, so a field of nothing but white space counts as missing.
    const std::string_view point_id = trimField(f[5]);
    const std::string_view street = trimField(f[0]);
    const std::string_view city = trimField(f[3]);
    if (point_id.empty() || street.empty() || city.empty()) {
      if (log != nullptr) {
        log->Printf("line {}: missing required field (point_id={} street={} city={}, skipping)", line,
                    core::Quote(point_id), core::Quote(street), core::Quote(city));
      }
      ++counts.skipped;
      return true;
    }
    // Counted before the sink is asked, so the row at which it stops the parse is included.
    ++counts.rows;
    return sink(rowOf(f, source), f);
  });
  return counts;
}

ParsedCSV parseCSV(std::istream& in, std::string_view source, const logging::PlainLogger& log) {
  ParsedCSV out;
  const CSVCounts counts = parseCacheCSV(in, source, &log, [&](telia::AF34CacheRow&& row) {
    out.rows.push_back(std::move(row));
    // Never stops the parse, so the vector's size equals counts.rows and that count need not be
    // passed on.
    return true;
  });
  out.skipped = counts.skipped;
  out.unreadable = counts.unreadable;
  return out;
}

}  // namespace korvane::strandel
