#pragma once
// Module-internal: how the portal login starts its browser.

#include "internal/browser/browser.hpp"
#include "internal/core/error.hpp"
#include "internal/portal/bff_login.hpp"
#include "internal/portal/bff_proxy.hpp"

namespace korvane::telia {

// The automated browser's flags, then headless (when asked), a 1280×900 window and no
// sandbox; with a proxy its address (never its credentials) and the bypass list; with
// `debug` the browser's own output and logging on standard error. The browser
// inherits no proxy variables. A proxy text that did not parse but holds "@" (it may
// carry credentials) is refused rather than put on the command line.
[[nodiscard]] core::Result<browser::LaunchOptions> bffLaunchOptions(const BFFAuthConfig& cfg,
                                                                    const BFFLoginSetup& setup, const ProxyAuth& proxy,
                                                                    bool debug);

}  // namespace korvane::telia
