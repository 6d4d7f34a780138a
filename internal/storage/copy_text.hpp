#pragma once
// One line of COPY ... TO STDOUT text output, split into fields (what CopyQuery
// hands out; otherwise module-internal).
//
// The exports read their rows through COPY, which streams without a round trip per
// batch and, unlike a cursor, lets the server use parallel workers. In the text
// format fields are separated by tabs, NULL is \N, and backslash, tab, line feed and
// the other control characters inside a value arrive escaped with a backslash.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::storage::detail {

class CopyLine {
 public:
  // Splits and decodes `line` (its trailing line feed, if any, is ignored). False
  // when an escape is malformed. A field without escapes is a view into `line`
  // itself, which must stay as it is while the fields are read.
  bool Parse(std::string_view line);

  std::size_t Size() const { return fields_.size(); }
  bool IsNull(std::size_t i) const { return fields_[i].null; }
  // The decoded value; empty for NULL.
  std::string_view Field(std::size_t i) const {
    const Span& f = fields_[i];
    return (f.decoded ? std::string_view(buffer_) : line_).substr(f.start, f.size);
  }

 private:
  struct Span {
    std::size_t start = 0;
    std::size_t size = 0;
    bool null = false;
    bool decoded = false;  // in buffer_, else in line_
  };
  std::string_view line_;
  std::string buffer_;  // the fields that held escapes, decoded back to back, reused line after line
  std::vector<Span> fields_;
};

}  // namespace korvane::storage::detail
