// The portal's cookie jar: which cookies it keeps and which a request carries.

#include "internal/portal/cookie_jar.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvane::telia {
namespace {

using Clock = std::chrono::system_clock;

SetCookie cookie(std::string name, std::string value, std::string domain = "", std::string path = "",
                 bool secure = false) {
  return SetCookie{std::move(name), std::move(value), std::move(domain), std::move(path), secure, std::nullopt};
}

TEST(CookieJar, DomainPathAndSecureDecideWhatARequestCarries) {
  CookieJar jar;
  jar.SetCookies(
      "https://wholesale.telia.se/twf/login",
      {
          cookie("host", "1"),                   // host cookie, path /twf
          cookie("dom", "2", ".telia.se", "/"),  // domain cookie
          cookie("exact", "3", "wholesale.telia.se", "/twf/api"), cookie("sec", "4", "wholesale.telia.se", "/", true),
          cookie("other", "5", "example.com", "/"),        // another site's: refused
          cookie("sibling", "6", "portal.telia.se", "/"),  // a sibling host's: refused
      });
  struct Case {
    std::string url;
    std::string want;
  } cases[] = {
      {"https://wholesale.telia.se/twf/api/x", "exact=3; host=1; dom=2; sec=4"},
      {"https://wholesale.telia.se/twf", "host=1; dom=2; sec=4"},
      {"https://wholesale.telia.se/twfx", "dom=2; sec=4"},              // /twf is not a prefix of the segment /twfx
      {"http://wholesale.telia.se/twf/api", "exact=3; host=1; dom=2"},  // no secure cookie over http
      {"https://sub.wholesale.telia.se/twf", "dom=2; sec=4"},           // host cookie stays on its host
      {"https://idp.telia.se/", "dom=2"},
      {"https://example.com/", ""},
      {"https://telia.se.example.com/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(jar.CookieHeader(c.url), c.want);
  }
}

TEST(CookieJar, AnAddressSetsOnlyHostCookiesForItself) {
  CookieJar jar;
  jar.SetCookies("http://127.0.0.1:8080/", {cookie("a", "1", "127.0.0.1", "/"), cookie("b", "2", "127.0.0.2", "/"),
                                            cookie("c", "3", ".0.0.1", "/")});
  EXPECT_EQ(jar.CookieHeader("http://127.0.0.1:9090/x"), "a=1");
  EXPECT_EQ(jar.CookieHeader("http://127.0.0.2/"), "");
}

TEST(CookieJar, SetCookieHeadersReplaceAndRemove) {
  CookieJar jar;
  const std::string url = "https://portal.example/app/page";
  jar.SetFromHeaders(
      url, {"a=1; Path=/", "b=2; Path=/; Max-Age=3600", "c=3; Path=/; Expires=Wed, 21 Oct 2099 07:28:00 GMT"});
  EXPECT_EQ(jar.CookieHeader(url), "a=1; b=2; c=3");

  jar.SetFromHeaders(
      url, {"a=changed; Path=/", "b=gone; Path=/; Max-Age=0", "c=gone; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"});
  EXPECT_EQ(jar.CookieHeader(url), "a=changed");

  // Without a path the cookie belongs to the directory of the address that set it.
  jar.SetFromHeaders(url, {"d=4"});
  EXPECT_EQ(jar.CookieHeader("https://portal.example/app/other"), "d=4; a=changed");
  EXPECT_EQ(jar.CookieHeader("https://portal.example/"), "a=changed");
}

TEST(CookieJar, ParseSetCookieReadsWhatBrowsersRead) {
  const auto now = Clock::now();
  auto c = ParseSetCookie(R"(SID="abc"; Domain=.Example.COM; Path=/p; Secure; HttpOnly; SameSite=Lax)", now);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->name, "SID");
  EXPECT_EQ(c->value, "abc");
  EXPECT_EQ(c->domain, ".Example.COM");
  EXPECT_EQ(c->path, "/p");
  EXPECT_TRUE(c->secure);
  EXPECT_FALSE(c->expires.has_value());

  // Max-Age wins over Expires.
  c = ParseSetCookie("a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", now);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->expires, now + std::chrono::seconds(60));

  for (const char* bad : {"novalue", "=1", "bad name=1", "a=x\"y", "a=1\\2"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseSetCookie(bad, now).has_value());
  }
}

TEST(CookieJar, ValuesFromALoginAreMadeSafeForTheHeader) {
  CookieJar jar;
  jar.SetCookies("https://portal.example/", {cookie("a", "x\r\ny;z", "", "/"), cookie("b", "two words", "", "/")});
  EXPECT_EQ(jar.CookieHeader("https://portal.example/"), "a=xyz; b=\"two words\"");
}

TEST(CookieJar, SharedBetweenThreads) {
  CookieJar jar;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&jar, t] {
      for (int i = 0; i < 200; ++i) {
        jar.SetFromHeaders("https://portal.example/", {"c" + std::to_string(t) + "=" + std::to_string(i) + "; Path=/"});
        (void)jar.CookieHeader("https://portal.example/");
      }
    });
  }
  threads.clear();
  using P = std::pair<std::string, std::string>;
  EXPECT_THAT(jar.Cookies("https://portal.example/"),
              ::testing::UnorderedElementsAre(P{"c0", "199"}, P{"c1", "199"}, P{"c2", "199"}, P{"c3", "199"}));
}

}  // namespace
}  // namespace korvane::telia
