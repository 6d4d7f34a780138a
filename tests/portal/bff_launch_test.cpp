// The browser's start options: what reaches its command line and its environment.

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/portal/bff_launch.hpp"

namespace korvane::telia {
namespace {

using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

bool anyFlagHas(const std::vector<std::string>& flags, const std::string& text) {
  return std::any_of(flags.begin(), flags.end(),
                     [&](const std::string& f) { return f.find(text) != std::string::npos; });
}

TEST(BFFLaunchOptionsTest, ProxyAndDebugFlagsWithoutCredentials) {
  struct Case {
    std::string name;
    bool headless;
    std::string proxy_text;
    bool debug;
    std::vector<std::string> want;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"plain", true, "", false, {"--headless", "--window-size=1280,900", "--no-sandbox"}, {"--proxy-server", "--v=1"}},
      {"with window", false, "", false, {"--window-size=1280,900"}, {"--headless"}},
      {"proxy with credentials",
       true,
       "http://alice:s3cret@proxy.example:3128",
       false,
       {"--proxy-server=http://proxy.example:3128", "--proxy-bypass-list=" + std::string(bffProxyBypassList)},
       {"s3cret", "alice"}},
      {"scheme-less proxy with credentials",
       true,
       "alice:s3cret@proxy.example:3128",
       false,
       {"--proxy-server=http://proxy.example:3128"},
       {"s3cret", "alice"}},
      {"debug", true, "", true, {"--enable-logging=stderr", "--v=1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto proxy = parseProxyAuth(c.proxy_text);
    auto options = bffLaunchOptions(BFFAuthConfig{"user", "pass", c.headless, ""}, BFFLoginSetup{}, proxy, c.debug);
    ASSERT_TRUE(options) << options.error().Message();
    EXPECT_THAT(options->flags, IsSupersetOf(c.want));
    for (const auto& a : c.absent) EXPECT_FALSE(anyFlagHas(options->flags, a)) << a;
    EXPECT_EQ(options->pass_output, c.debug);
    EXPECT_THAT(options->drop_env, IsSupersetOf({"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "ALL_PROXY"}));
  }
}

TEST(BFFLaunchOptionsTest, AnUnparsableProxyThatMayHoldCredentialsIsRefused) {
  const auto proxy = parseProxyAuth("http://alice:s3cret@proxy.example:port");
  auto options = bffLaunchOptions(BFFAuthConfig{}, BFFLoginSetup{}, proxy, false);
  ASSERT_FALSE(options);
  EXPECT_EQ(options.error().Message(), "BFF login: HTTPS_PROXY is not a valid proxy address");
  EXPECT_THAT(options.error().Message(), Not(HasSubstr("s3cret")));
}

}  // namespace
}  // namespace korvane::telia
