#pragma once
// LIMIT and OFFSET of the paged listings.
//
// Page numbers and sizes come from query strings, so any 64-bit value can arrive.
// The window is computed with saturating arithmetic: a page far past the end gives
// an offset that selects nothing instead of a wrapped-around (negative or small)
// offset that would silently show another page.

#include <cstdint>

namespace korvane::storage {

struct PageWindow {
  std::int64_t limit = 0;
  std::int64_t offset = 0;

  bool operator==(const PageWindow&) const = default;
};

// The fibre-area listing's window: a page size below 1 becomes 100, a page below 1
// becomes 1, offset = page size x (page - 1), saturating at the largest 64-bit value.
PageWindow FiberAreaPageWindow(std::int64_t page, std::int64_t page_size);

// (page - 1) x page_size for a page of at least 1 and a size of at least 0,
// saturating at the largest 64-bit value; 0 for smaller inputs.
std::int64_t SaturatingPageOffset(std::int64_t page, std::int64_t page_size);

// A caller's limit and offset as LIMIT and OFFSET accept them: negative values
// (which PostgreSQL refuses) become 0.
PageWindow ClampPageWindow(std::int64_t limit, std::int64_t offset);

}  // namespace korvane::storage
