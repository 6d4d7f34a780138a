// User information is removed from every URL in a text.
#include "internal/backend/url_credentials.hpp"

#include <gtest/gtest.h>

namespace korvane::backend {
namespace {

TEST(URLCredentialsTest, StripsUserInformation) {
  struct Case {
    std::string in;
    std::string want;
  };
  // User information ends at the last "@" before the path: "u:p@ss@proxy:3128/x" loses everything
  // up to the second one. An "@" after the first slash belongs to the path and stays, and "a@b"
  // without a scheme in front is not treated as a URL.
  const Case cases[] = {
      {"https://u:p@cesar2.example/dpwholesale/org", "https://cesar2.example/dpwholesale/org"},
      {"http://user@proxy:3128", "http://proxy:3128"},
      {"http://u:p@ss@proxy:3128/x", "http://proxy:3128/x"},  // raw "@" in the password
      {"GET \"https://a:b@h/x?q=1\": timeout", "GET \"https://h/x?q=1\": timeout"},
      {"from http://a:b@one/ to https://c:d@two?x", "from http://one/ to https://two?x"},
      {"https://host/path@not-userinfo", "https://host/path@not-userinfo"},
      {"no url here: a@b", "no url here: a@b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StripURLCredentials(c.in), c.want);
  }
}

}  // namespace
}  // namespace korvane::backend
