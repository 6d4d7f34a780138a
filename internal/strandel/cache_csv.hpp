#pragma once
// The AF34 cache CSV export: a header record (skipped unread), then one record per
// Telia point id with at least 28 fields by position (street, street number,
// entrance, city, postal code, point id, the TWF fibre access, wholesale capacity,
// Ethernet Sweden, copper, IP stream and the RT90 coordinates); later fields are
// ignored. Bad records never stop a parse: each is logged with its record number
// (the header is 1) and counted.

#include <cstdint>
#include <functional>
#include <istream>
#include <string_view>
#include <vector>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/logging/plain_logger.hpp"

namespace korvane::strandel {

inline constexpr std::size_t kCacheCSVFields = 28;

struct CSVCounts {
  std::int64_t rows = 0;
  std::int64_t skipped = 0;     // too few fields, or point id, street or city empty
  std::int64_t unreadable = 0;  // malformed records
};

// Takes one row; false stops the parse.
using RowSink = std::function<bool(telia::AF34CacheRow&& row)>;

// Reads the export from `in`, handing each row to `sink` in file order, every row
// with Source = `source`, until the input ends or the sink says stop. Warnings go to `log`; without one the parse is
// silent. A header that cannot be read (an empty input included) is a warning and gives no rows.
CSVCounts parseCacheCSV(std::istream& in, std::string_view source, const logging::PlainLogger* log,
                        const RowSink& sink);

// Takes one row and the fields of the record it was read from (valid only during
// the call); false stops the parse.
using RecordRowSink = std::function<bool(telia::AF34CacheRow&& row, const std::vector<std::string_view>& fields)>;

// parseCacheCSV, with each row's record too.
CSVCounts parseCacheCSVRecords(std::istream& in, std::string_view source, const logging::PlainLogger* log,
                               const RecordRowSink& sink);

struct ParsedCSV {
  std::vector<telia::AF34CacheRow> rows;
  std::int64_t skipped = 0;
  std::int64_t unreadable = 0;
};

// The whole export in memory.
ParsedCSV parseCSV(std::istream& in, std::string_view source, const logging::PlainLogger& log);

// The field without surrounding white space (Unicode white space, as a no-break
// space in a spreadsheet export).
std::string_view trimField(std::string_view field);

// A trimmed field read as a signed decimal integer (optional sign, digits only);
// empty or anything else gives 0; beyond 64 bits the nearest 64-bit limit.
std::int64_t parseInt(std::string_view field);

// True exactly when the trimmed field is "true" in any mix of case.
bool parseBool(std::string_view field);

}  // namespace korvane::strandel
