// The stored connection-state code read back as text. The stores write -1 for a
// word they did not know; a code that only matches in its low 32 bits must not
// pass for a known one.
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/models/string_types.hpp"

namespace korvane::models {
namespace {

TEST(ConnectionStateNameTest, CodesReadAsText) {
  struct Case {
    std::int64_t code;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "onnet"},    {1, "offnet"},  {2, "nearnet"},
      {-1, "unknown"}, {3, "unknown"}, {(std::int64_t{1} << 32) + 2, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ConnectionStateName(c.code), c.want);
  }
}

}  // namespace
}  // namespace korvane::models
