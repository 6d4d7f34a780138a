#pragma once
// Reading the sites file: comma-separated records with optional double-quoted
// fields ("" inside stands for one quote; a quoted field may run over lines),
// CRLF read as LF, empty lines passed over, a UTF-8 byte-order mark before the
// header dropped. Every record must have as many fields as the first (the
// header). Reading is strict: the first malformed record ends it, and its error
// names the record (the header is record 1) and the reason.
//
// Also the mapping of one record into a ColocationImport by header text.

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/storage/network_import.hpp"

namespace korvane::synccmd {

class SitesCSVReader {
 public:
  explicit SitesCSVReader(std::istream& in) : in_(in) {}

  // The next record into `fields`: true, false at the end of the input, or an
  // error for a malformed record ("record 4: wrong number of fields").
  [[nodiscard]] core::Result<bool> Read(std::vector<std::string>& fields);
  // The number of the record read last (or failing).
  std::int64_t Record() const { return record_; }

 private:
  bool nextLine(std::string& line);

  std::istream& in_;
  std::int64_t record_ = 0;
  std::size_t line_ = 0;
  std::optional<std::size_t> width_;  // the header's number of fields
};

// Header text -> column; a text that occurs twice names its later column.
using HeaderMap = std::map<std::string, std::size_t, std::less<>>;
HeaderMap headerMap(const std::vector<std::string>& header);

// The cell of `column`, trimmed; empty when the column or the cell is missing.
std::string csvGet(const std::vector<std::string>& record, const HeaderMap& header, std::string_view column);
// The cell as a decimal number (point as separator, optional sign and exponent);
// unset when empty or not such a number, including out of range.
std::optional<double> csvFloatSingle(const std::vector<std::string>& record, const HeaderMap& header,
                                     std::string_view column);
// The sum of the columns that give a number; unset when none does.
std::optional<double> csvFloat(const std::vector<std::string>& record, const HeaderMap& header,
                               std::initializer_list<std::string_view> columns);

// The record as a station's colocation data; nothing when its "Site" cell is empty.
std::optional<storage::ColocationImport> colocationFromRecord(const std::vector<std::string>& record,
                                                              const HeaderMap& header);

}  // namespace korvane::synccmd
