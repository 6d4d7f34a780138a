/*
 * Turns a byte stream into records in three layers: fill loads a block, readLine cuts one physical
 * line out of it, and Read splits one or more lines into fields. The fields' bytes are copied into
 * record_ with their ends in field_ends_, since a line view goes stale on the next readLine.
 * forEachRecord drives Read over the rows behind the header and counts the failures.
 */
#include "internal/strandel/csv_reader.hpp"

#include <cstring>

#include <fmt/format.h>

namespace korvane::strandel {
namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

bool isLineEnd(std::string_view rest) { return rest.empty() || rest == "\n"; }

}  // namespace

CSVReader::CSVReader(std::istream& in) : in_(in), buf_(kBlock) {}

// Overwrites the whole block, so it may run only once pos_ has reached end_. A short block still
// counts as data; the end shows when a later read yields no bytes, and eof_ then keeps the stream
// from being read again.
bool CSVReader::fill() {
  if (eof_) {
    return false;
  }
  in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  pos_ = 0;
  end_ = static_cast<std::size_t>(in_.gcount());
  if (in_.bad()) {
    read_failed_ = true;
  }
  if (end_ == 0) {
    eof_ = true;
  }
  return end_ > 0;
}

// The view points into buf_ when the line lies within one block and into carry_ otherwise; the
// next call may overwrite either.
std::string_view CSVReader::readLine() {
  carry_.clear();
  char* data = nullptr;
  std::size_t n = 0;
  bool carried = false;
  while (true) {
    if (pos_ == end_ && !fill()) {
      break;
    }
    char* start = buf_.data() + pos_;
    const std::size_t avail = end_ - pos_;
    if (void* nl = std::memchr(start, '\n', avail)) {
      const std::size_t len = static_cast<char*>(nl) - start + 1;
      pos_ += len;
      if (!carried) {
        data = start;
        n = len;
        break;
      }
      carry_.append(start, len);
      break;
    }
    // The line runs over the end of the block.
    carry_.append(start, avail);
    carried = true;
    pos_ = end_;
  }
  if (data == nullptr) {
    data = carry_.data();
    n = carry_.size();
  }
  if (n == 0) {
    return {};
  }
  ++line_;
  offset_ += n;
  if (data[n - 1] != '\n') {
    // The last line without a line feed: a lone CR at its end is dropped.
    if (data[n - 1] == '\r') {
      --n;
    }
  } else if (n >= 2 && data[n - 2] == '\r') {
    // "ab\r\n" has n = 4: the CR is overwritten with a line feed and n drops to 3. offset_ has
    // already counted all 4 bytes.
    data[n - 2] = '\n';
    --n;
  }
  return {data, n};
}

core::Result<bool> CSVReader::Read(std::vector<std::string_view>& fields) {
  fields.clear();
  record_.clear();
  field_ends_.clear();

  const std::string_view line = nextNonEmptyLine();
  if (line.empty()) {
    if (read_failed_) {
      // Cleared so that the failure is reported once; the next call then returns false and a loop
      // over Read ends.
      read_failed_ = false;
      return core::Fail(core::Error("read error"));
    }
    return false;
  }
  Cursor cur{.line = line, .line_start = line.data(), .record_line = line_};
  FieldEnd end = FieldEnd::More;
  while (end == FieldEnd::More) {
    // After a trailing comma the rest is empty or a bare line feed and reads as one last empty
    // field: "a," has two fields.
    end = cur.line.empty() || cur.line[0] != '"' ? readPlainField(cur) : readQuotedField(cur);
  }
  if (end == FieldEnd::Failed) {
    return core::Fail(core::Error(std::move(cur.failure)));
  }
  // The views are made last, because record_ may move while it grows. For "a,bc" it holds "abc"
  // with ends 1 and 3, giving "a" and "bc".
  std::size_t begin = 0;
  for (const std::size_t field_end : field_ends_) {
    fields.emplace_back(record_.data() + begin, field_end - begin);
    begin = field_end;
  }
  return true;
}

std::string_view CSVReader::nextNonEmptyLine() {
  while (true) {
    const std::string_view line = readLine();
    if (line != "\n") {
      return line;
    }
  }
}

CSVReader::FieldEnd CSVReader::readPlainField(Cursor& cur) {
  const auto comma = cur.line.find(',');
  std::string_view field = cur.line.substr(0, comma);
  if (comma == std::string_view::npos && !field.empty() && field.back() == '\n') {
    field.remove_suffix(1);
  }
  if (const auto q = field.find('"'); q != std::string_view::npos) {
    // Columns count bytes from 1: in a,b"c the field starts at offset 2 and the quote is at 1
    // inside it, so the column is 4.
    fail(cur, kBareQuote, static_cast<std::size_t>(field.data() + q - cur.line_start) + 1);
    return FieldEnd::Failed;
  }
  record_.append(field);
  field_ends_.push_back(record_.size());
  if (comma == std::string_view::npos) {
    return FieldEnd::Last;
  }
  cur.line.remove_prefix(comma + 1);
  return FieldEnd::More;
}

CSVReader::FieldEnd CSVReader::readQuotedField(Cursor& cur) {
  std::string_view& line = cur.line;
  line.remove_prefix(1);
  while (true) {
    const auto q = line.find('"');
    if (q != std::string_view::npos) {
      record_.append(line.substr(0, q));
      line.remove_prefix(q + 1);
      if (!line.empty() && line[0] == '"') {
        record_.push_back('"');
        line.remove_prefix(1);
        continue;
      }
      if (!line.empty() && line[0] == ',') {
        line.remove_prefix(1);
        field_ends_.push_back(record_.size());
        return FieldEnd::More;
      }
      if (isLineEnd(line)) {
        field_ends_.push_back(record_.size());
        return FieldEnd::Last;
      }
      // The rest starts just behind the closing quote, so the column is that of the quote itself:
      // 3 for "a"b.
      fail(cur, kQuote, static_cast<std::size_t>(line.data() - 1 - cur.line_start) + 1);
      return FieldEnd::Failed;
    }
    if (line.empty()) {
      fail(cur, kQuote, 1);
      return FieldEnd::Failed;
    }
    // The field goes on in the next line.
    record_.append(line);
    // Saved before readLine replaces the view. At the end of the input line_ does not advance, so
    // the error still names the last line read.
    const std::size_t last_length = line.size();
    line = readLine();
    if (line.empty()) {
      // The input ended inside the quotes.
      fail(cur, kQuote, last_length + 1);
      return FieldEnd::Failed;
    }
    cur.line_start = line.data();
  }
}

void CSVReader::fail(Cursor& cur, std::string_view what, std::size_t column) const {
  cur.failure = cur.record_line == line_ ? fmt::format("parse error on line {}, column {}: {}", line_, column, what)
                                         : fmt::format("record on line {}; parse error on line {}, column {}: {}",
                                                       cur.record_line, line_, column, what);
}

std::int64_t forEachRecord(CSVReader& reader, const logging::PlainLogger* log, const RecordFunc& on_record) {
  std::vector<std::string_view> fields;
  // The header has been read as record 1, so the first record here is 2. A failed read of the
  // input is logged and counted like a malformed record.
  std::int64_t line = 1;
  std::int64_t unreadable = 0;
  while (true) {
    auto got = reader.Read(fields);
    if (got && !*got) {
      break;
    }
    ++line;
    if (!got) {
      if (log != nullptr) log->Printf("line {}: csv read error: {} (skipping)", line, got.error().Message());
      ++unreadable;
      continue;
    }
    if (!on_record(line, fields)) {
      break;
    }
  }
  return unreadable;
}

}  // namespace korvane::strandel
