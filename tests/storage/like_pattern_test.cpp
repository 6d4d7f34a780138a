#include "internal/storage/like_pattern.hpp"

#include <gtest/gtest.h>

namespace korvane::storage {
namespace {

TEST(LikePatternTest, EscapesWildcardsAndEscape) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},         {"Storgatan", "Storgatan"},       {"%", "\\%"},
      {"a_b", "a\\_b"}, {"50%_off\\", "50\\%\\_off\\\\"}, {"Umeå", "Umeå"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeLikePattern(c.in), c.want);
  }
}

}  // namespace
}  // namespace korvane::storage
