/*
 * Checks the limit and offset worked out from a page number and size, above all at the ends of the
 * 64-bit range, where an offset has to stop at the maximum instead of wrapping.
 */
#include "internal/storage/paging.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace korvane::storage {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Page 3 of size 50 gives limit 50 and offset (3 - 1) * 50 = 100; a page below 1 counts as the
// first, and a size below 1 becomes 100.
TEST(PagingTest, FiberAreaPageWindow) {
  struct Case {
    std::int64_t page, size;
    PageWindow want;
  } cases[] = {
      {0, 0, {100, 0}},
      {1, 100, {100, 0}},
      {3, 50, {50, 100}},
      {-5, -1, {100, 0}},
      {kMin, kMin, {100, 0}},
      // Far past the end: an offset that selects nothing, never a wrapped one.
      {kMax, 100, {100, kMax}},
      {kMax / 2, 4, {4, kMax}},
      {2, kMax, {kMax, kMax}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.page << " " << c.size);
    EXPECT_EQ(FiberAreaPageWindow(c.page, c.size), c.want);
  }
}

TEST(PagingTest, SaturatingPageOffset) {
  struct Case {
    std::int64_t page, size, want;
  } cases[] = {
      {1, 500, 0}, {3, 500, 1000}, {0, 500, 0}, {1, 0, 0}, {kMax, 5000, kMax}, {kMin, 5000, 0}, {2, kMax, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.page << " " << c.size);
    EXPECT_EQ(SaturatingPageOffset(c.page, c.size), c.want);
  }
}

TEST(PagingTest, ClampPageWindow) {
  EXPECT_EQ(ClampPageWindow(50, 100), (PageWindow{50, 100}));
  // Negative values become 0 here; no default size of 100 comes in.
  EXPECT_EQ(ClampPageWindow(-1, -1), (PageWindow{0, 0}));
  EXPECT_EQ(ClampPageWindow(kMax, kMax), (PageWindow{kMax, kMax}));
}

}  // namespace
}  // namespace korvane::storage
