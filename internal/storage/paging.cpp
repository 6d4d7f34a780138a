/*
 * Computes listing windows by replacing out-of-range input with usable values, so no call reports
 * an error.
 */
#include "internal/storage/paging.hpp"

#include <limits>

namespace korvane::storage {

namespace {
constexpr std::int64_t kDefaultFiberAreaPageSize = 100;
}

std::int64_t SaturatingPageOffset(std::int64_t page, std::int64_t page_size) {
  // Returning here also keeps page - 1 from overflowing at the smallest 64-bit value.
  if (page < 1 || page_size < 1) {
    return 0;
  }
  std::int64_t offset = 0;
  if (__builtin_mul_overflow(page - 1, page_size, &offset)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return offset;
}

PageWindow FiberAreaPageWindow(std::int64_t page, std::int64_t page_size) {
  // Settled before the offset, which multiplies by it: page 3, size 0 gives limit 100, offset 200.
  if (page_size < 1) {
    page_size = kDefaultFiberAreaPageSize;
  }
  if (page < 1) {
    page = 1;
  }
  return {page_size, SaturatingPageOffset(page, page_size)};
}

PageWindow ClampPageWindow(std::int64_t limit, std::int64_t offset) {
  return {limit < 0 ? 0 : limit, offset < 0 ? 0 : offset};
}

}  // namespace korvane::storage
