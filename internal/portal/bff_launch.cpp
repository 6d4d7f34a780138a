#include "internal/portal/bff_launch.hpp"

#include <string>
#include <vector>

#include "internal/browser/flags.hpp"

namespace korvane::telia {
namespace {

// The browser's proxy is exactly what the login decides from HTTPS_PROXY: it must not
// pick up another one, or the credentials, from the environment it inherits.
const std::vector<std::string> kProxyVariables = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                                  "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};

}  // namespace

core::Result<browser::LaunchOptions> bffLaunchOptions(const BFFAuthConfig& cfg, const BFFLoginSetup& setup,
                                                      const ProxyAuth& proxy, bool debug) {
  browser::LaunchOptions options;
  options.executable = setup.browser_executable;
  options.flags = browser::AutomationFlags();
  if (cfg.Headless) options.flags.push_back("--headless");
  options.flags.push_back("--window-size=1280,900");
  options.flags.push_back("--no-sandbox");
  if (!proxy.Address.empty()) {
    if (proxy.Address.find('@') != std::string::npos) {
      return core::Fail(core::Error("BFF login: HTTPS_PROXY is not a valid proxy address"));
    }
    options.flags.push_back("--proxy-server=" + proxy.Address);
    options.flags.push_back("--proxy-bypass-list=" + setup.proxy_bypass_list);
  }
  if (debug) {
    options.pass_output = true;
    options.flags.push_back("--enable-logging=stderr");
    options.flags.push_back("--v=1");
  }
  options.drop_env = kProxyVariables;
  return options;
}

}  // namespace korvane::telia
