// Proxy text, address redaction and the identity-provider host test.

#include <string>

#include <gtest/gtest.h>

#include "internal/portal/bff_proxy.hpp"
#include "internal/portal/bff_url.hpp"

namespace korvane::telia {
namespace {

TEST(ParseProxyAuthTest, SplitsCredentialsOffEveryForm) {
  struct Case {
    std::string input;
    std::string address, user, password;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"http://proxy.example:3128", "http://proxy.example:3128", "", ""},
      {"  http://proxy.example:3128/  ", "http://proxy.example:3128", "", ""},
      {"http://alice:s3cret@proxy.example:3128", "http://proxy.example:3128", "alice", "s3cret"},
      {"https://alice@proxy.example", "https://proxy.example", "alice", ""},
      {"http://al%40ice:p%3Ass%40w@proxy.example:8080/", "http://proxy.example:8080", "al@ice", "p:ss@w"},
      // Without a scheme the text is an http address, so its credentials come off too.
      {"alice:s3cret@proxy.example:3128", "http://proxy.example:3128", "alice", "s3cret"},
      {"proxy.example:3128", "http://proxy.example:3128", "", ""},
      {"HTTP://Proxy.Example:3128", "http://proxy.example:3128", "", ""},
      // Not an address at all: passed on as it is, with no credentials.
      {"http://proxy.example:port", "http://proxy.example:port", "", ""},
      {"http://", "http://", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto got = parseProxyAuth(c.input);
    EXPECT_EQ(got.Address, c.address);
    EXPECT_EQ(got.Username, c.user);
    EXPECT_EQ(got.Password, c.password);
  }
}

TEST(RedactURLTest, KeepsSchemeHostAndPathOnly) {
  struct Case {
    std::string input, want;
  };
  const Case cases[] = {
      {"https://idp.example/as/authorize?code=secret&state=x#frag", "https://idp.example/as/authorize"},
      {"https://user:pw@portal.example:8443/dashboard?x=1", "https://portal.example:8443/dashboard"},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000"},
      {"about:blank", "about:blank"},
      {"", ""},
      {"not a url?token=1", "not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(redactURL(c.input), c.want);
  }
}

TEST(URLOnHostTest, MatchesTheParsedHostNeverASubstring) {
  struct Case {
    std::string url;
    bool https_only;
    bool want;
  };
  const Case cases[] = {
      {"https://idp.example/login", true, true},
      {"https://eu.IDP.example:443/login", true, true},
      {"http://idp.example/login", true, false},
      {"http://idp.example/login", false, true},
      {"https://evil.example/?next=https://idp.example/", true, false},
      {"https://idp.example.evil.example/login", true, false},
      {"https://notidp.example/login", true, false},
      {"https://idp.example@evil.example/login", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(urlOnHost(c.url, "idp.example", c.https_only), c.want);
  }
}

}  // namespace
}  // namespace korvane::telia
