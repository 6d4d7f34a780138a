#pragma once
// A reader of comma-separated records as the operators' exports write them: fields
// may be quoted with double quotes ("" inside stands for one quote, and a quoted
// field may run over several lines), records may have different numbers of fields,
// empty lines are passed over, and CRLF line ends read as LF. A malformed record
// (a quote inside an unquoted field, text after a closing quote, a quote never
// closed) is reported and skipped; reading goes on after the line where it went
// wrong. Error texts name the physical line and column:
//   parse error on line 4, column 7: bare " in non-quoted-field
//   record on line 3; parse error on line 5, column 1: extraneous or missing " in quoted-field
//
// The input is read in large blocks, so that memory stays with the longest record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/logging/plain_logger.hpp"

namespace korvane::strandel {

// The end of the input, as the header read reports it for an empty file.
inline constexpr core::ErrorCode kEndOfInput{"EOF"};

class CSVReader {
 public:
  explicit CSVReader(std::istream& in);
  CSVReader(const CSVReader&) = delete;
  CSVReader& operator=(const CSVReader&) = delete;

  // Reads the next record. True with `fields` filled (views valid until the next
  // call), false at the end of the input, an error for a malformed record (which
  // is skipped) or a failed read of the input (which ends the input).
  [[nodiscard]] core::Result<bool> Read(std::vector<std::string_view>& fields);

  // Bytes consumed so far.
  std::size_t Offset() const { return offset_; }

 private:
  // The next physical line with its line feed (none at the end of the input), CRLF
  // turned into LF; empty at the end of the input.
  std::string_view readLine();
  // The next line that is not empty; empty at the end of the input.
  inline std::string_view nextNonEmptyLine();
  bool fill();

  // Where the record being read stands: the rest of its current physical line, and
  // what an error text needs to name the place.
  struct Cursor {
    std::string_view line;
    const char* line_start;  // the current physical line, for columns
    std::size_t record_line;
    std::string failure;
  };
  // How reading a field left the record: another field follows, it was the
  // last, or the record is malformed (the cursor's failure says why).
  enum class FieldEnd { More, Last, Failed };
  // Each reads one field from the front of the cursor's line, into `record_` and
  // `field_ends_`; a quoted field may read further lines. Inline where they run once
  // a field or a line: they are the import's inner loop, and a call each costs it
  // several percent.
  inline FieldEnd readPlainField(Cursor& cur);
  FieldEnd readQuotedField(Cursor& cur);
  void fail(Cursor& cur, std::string_view what, std::size_t column) const;

  std::istream& in_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool read_failed_ = false;
  std::string carry_;  // a line that runs over the end of the buffer
  std::size_t line_ = 0;
  std::size_t offset_ = 0;
  std::string record_;  // the fields' bytes, one after another
  std::vector<std::size_t> field_ends_;
};

// Reads the records after the header to the end of the input. Records are numbered
// as the warnings name them: the header is 1, and each further record (not each
// physical line) adds one. A malformed record is logged as "line <n>: csv read
// error: <why> (skipping)" (when there is a log) and counted; every other record
// goes to `on_record`, which returns false to stop. The number of malformed records.
using RecordFunc = std::function<bool(std::int64_t line, const std::vector<std::string_view>& fields)>;
std::int64_t forEachRecord(CSVReader& reader, const logging::PlainLogger* log, const RecordFunc& on_record);

}  // namespace korvane::strandel
