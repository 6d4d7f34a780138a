/*
 * Checks query parsing and path decoding against fixed tables: repeated query keys stay in order,
 * and a pair with a broken or cut escape is dropped whole.
 */
#include "internal/server/query_string.hpp"

#include <gtest/gtest.h>

namespace korvane::server {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(QueryStringTest, Table) {
  struct Case {
    std::string query;
    Pairs want;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"q=Storgatan+1%2C%20Lund", {{"q", "Storgatan 1, Lund"}}},
      {"flag&&x=", {{"flag", ""}, {"x", ""}}},
      {"bad=%zz&ok=%C3%A5", {{"ok", "\xC3\xA5"}}},
      {"cut=%4", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseQueryString(c.query), c.want) << c.query;
  }
}

TEST(DecodePathTest, Table) {
  EXPECT_EQ(DecodePath("/api/v1/af34/cache/P%20123"), "/api/v1/af34/cache/P 123");
  // A plus sign stays a plus in a path, while the query parser turns it into a space.
  EXPECT_EQ(DecodePath("/a+b/%C3%A5"), "/a+b/\xC3\xA5");
  EXPECT_EQ(DecodePath("/bad/%zz/%4"), "/bad/%zz/%4");
}

}  // namespace
}  // namespace korvane::server
