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
    data[n - 2] = '\n';
    --n;
  }
  return {data, n};
}

core::Result<bool> CSVReader::Read(std::vector<std::string_view>& fields) {
  fields.clear();
  record_.clear();
  field_ends_.clear();

  std::string_view line;
  while (true) {
    line = readLine();
    if (line.empty()) {
      if (read_failed_) {
        read_failed_ = false;
        return core::Fail(core::Error("read error"));
      }
      return false;
    }
    if (line != "\n") {
      break;
    }
  }
  const std::size_t record_line = line_;
  const char* line_start = line.data();
  std::string failure;
  auto fail = [&](std::string_view what, std::size_t column) {
    failure = record_line == line_ ? fmt::format("parse error on line {}, column {}: {}", line_, column, what)
                                   : fmt::format("record on line {}; parse error on line {}, column {}: {}",
                                                 record_line, line_, column, what);
  };

  bool more_fields = true;
  while (more_fields && failure.empty()) {
    more_fields = false;
    if (line.empty() || line[0] != '"') {
      const auto comma = line.find(',');
      std::string_view field = line.substr(0, comma);
      if (comma == std::string_view::npos && !field.empty() && field.back() == '\n') {
        field.remove_suffix(1);
      }
      if (const auto q = field.find('"'); q != std::string_view::npos) {
        fail(kBareQuote, static_cast<std::size_t>(field.data() + q - line_start) + 1);
        break;
      }
      record_.append(field);
      field_ends_.push_back(record_.size());
      if (comma != std::string_view::npos) {
        line.remove_prefix(comma + 1);
        more_fields = true;
      }
      continue;
    }
    // A quoted field, perhaps over several lines.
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
          more_fields = true;
          break;
        }
        if (isLineEnd(line)) {
          field_ends_.push_back(record_.size());
          break;
        }
        fail(kQuote, static_cast<std::size_t>(line.data() - 1 - line_start) + 1);
        break;
      }
      if (line.empty()) {
        fail(kQuote, 1);
        break;
      }
      record_.append(line);
      const std::size_t last_length = line.size();
      line = readLine();
      if (line.empty()) {
        // The input ended inside the quotes.
        fail(kQuote, last_length + 1);
        break;
      }
      line_start = line.data();
    }
  }
  if (!failure.empty()) {
    return core::Fail(core::Error(std::move(failure)));
  }
  std::size_t begin = 0;
  for (const std::size_t end : field_ends_) {
    fields.emplace_back(record_.data() + begin, end - begin);
    begin = end;
  }
  return true;
}

std::int64_t forEachRecord(CSVReader& reader, const logging::PlainLogger* log, const RecordFunc& on_record) {
  std::vector<std::string_view> fields;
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
