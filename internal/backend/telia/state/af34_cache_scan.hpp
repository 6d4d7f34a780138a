#pragma once
// Reading the columns of an AF34 cache row from their text form, for every reader
// of the table: the Telia state's lookups and the cache exports. What differs
// between them stays with each: the id, the timestamps (epoch seconds or the
// session's text), and the words of an integer or boolean that does not read.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

// One row of text values: the seam through which a row is read (a result row or
// a COPY line).
class rowScanner {
 public:
  virtual ~rowScanner() = default;
  virtual std::size_t Size() const = 0;
  virtual bool IsNull(std::size_t i) const = 0;
  // The value's text; empty for NULL.
  virtual std::string_view Text(std::size_t i) const = 0;
};

// How a reader reads the text of a non-NULL integer or boolean column, and the
// whole text of its error when it does not read.
struct AF34ValueForms {
  core::Status (*ReadInt)(std::string_view column, std::string_view text, std::int64_t& out);
  core::Status (*ReadBool)(std::string_view column, std::string_view text, bool& out);
};

// Fills the columns street to source of `r` (kAF34CacheColumns 1 to 44, the
// record's columns but id and the timestamps) from `row`, where street stands at
// index `first` and the others follow in record order; `r`'s buffers are reused.
// The six address columns and source must not be NULL; other NULLs become the
// empty value of their type, except the free-fibre counts and fiber_area_products,
// which stay absent. An empty raw_response counts as none. The row must have the
// columns; the first failure is returned:
//   "column <name> is NULL"
//   "column <name> is not a text array: <text>"  (fiber_area_products)
//   and the forms' own texts for integers and booleans.
[[nodiscard]] core::Status scanAF34Columns(const rowScanner& row, std::size_t first, const AF34ValueForms& forms,
                                           AF34CacheRow& r);

}  // namespace korvane::telia
