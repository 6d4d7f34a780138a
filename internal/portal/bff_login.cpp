#include "internal/portal/bff_login.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "internal/browser/browser.hpp"
#include "internal/browser/connection.hpp"
#include "internal/browser/tab.hpp"
#include "internal/config/environment.hpp"
#include "internal/core/text.hpp"
#include "internal/logging/logging.hpp"
#include "internal/portal/bff_launch.hpp"
#include "internal/portal/bff_proxy.hpp"
#include "internal/portal/bff_steps.hpp"
#include "internal/portal/bff_url.hpp"

namespace korvane::telia {
namespace {

// What the close of the browser (killing its processes, deleting the profile) may
// take at most, kept out of the login's bound for it; a quarter of the bound when
// that is shorter.
constexpr auto kCloseReserve = std::chrono::seconds(4);

// Waits a fixed time; ends early (with the context's error) only when the context does.
core::Status sleepFor(core::Context& ctx, std::chrono::milliseconds d) {
  if (ctx.WaitFor(d)) return {};
  if (auto err = ctx.Err()) return core::Fail(*err);
  return {};
}

core::Status openPortal(core::Context& ctx, browser::Tab& tab, const BFFLoginSetup& setup) {
  if (auto s = tab.Navigate(ctx, setup.base_url); !s) return s;
  if (auto s = tab.WaitReady(ctx, "body"); !s) return s;
  return sleepFor(ctx, setup.settle_after_load);
}

core::Status submitForm(core::Context& ctx, browser::Tab& tab, const BFFAuthConfig& cfg, const BFFLoginSetup& setup) {
  // The credentials go only to the identity provider itself, judged by the page's
  // parsed host: never to a page that merely mentions it in its address.
  auto read = readURL(ctx, tab);
  if (!read) return core::Fail(std::move(read.error()));
  const std::string& url = *read;
  if (!urlOnHost(url, setup.idp_host, setup.idp_https_only)) {
    return core::Fail(
        core::Errorf("page {} is not on the identity provider {}", core::Quote(redactURL(url)), setup.idp_host));
  }
  if (auto s = tab.Type(ctx, "#username", cfg.Username); !s) return s;
  if (auto s = tab.Type(ctx, "#password", cfg.Password); !s) return s;
  return tab.Click(ctx, "#signOnButton");
}

core::Result<std::vector<browser::Cookie>> awaitDashboard(core::Context& ctx, browser::Tab& tab,
                                                          const std::string& dashboard, const BFFLoginSetup& setup) {
  if (auto s = waitForURL(ctx, tab, dashboard, setup.dashboard_wait, setup.url_poll); !s) {
    return core::Fail(s.error());
  }
  return tab.Cookies(ctx);
}

}  // namespace

core::Result<std::vector<browser::Cookie>> LoginBFF(core::Context& ctx, const BFFAuthConfig& cfg) {
  return LoginBFFWith(ctx, cfg, BFFLoginSetup{});
}

core::Result<std::vector<browser::Cookie>> LoginBFFWith(core::Context& ctx, const BFFAuthConfig& cfg,
                                                        const BFFLoginSetup& setup) {
  const auto proxy = parseProxyAuth(config::HTTPSProxy());
  auto options = bffLaunchOptions(cfg, setup, proxy, config::BFFDebugChrome());
  if (!options) return core::Fail(options.error());

  // The bound covers the browser's start too: a browser that hangs while starting
  // must not hold a caller whose own context has no deadline. It covers the close
  // as well: the steps end a reserve before it, and the close waits no longer.
  auto end = std::chrono::steady_clock::now() + setup.limit;
  if (auto deadline = ctx.Deadline(); deadline && *deadline < end) end = *deadline;
  const auto left = std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
  const auto reserve = std::min<std::chrono::steady_clock::duration>(kCloseReserve, left / 4);
  auto login_ctx = ctx.WithDeadline(end - reserve);
  auto browser = browser::Browser::Launch(login_ctx, *options);
  if (!browser) return core::Fail(core::Wrap(browser.error(), "BFF login"));
  // Ends the browser and deletes its profile on every way out, inside the bound.
  struct CloseBy {
    browser::Browser& b;
    std::chrono::steady_clock::time_point end;
    ~CloseBy() { b.Close(end); }
  } close_by{**browser, end};
  auto tab = (*browser)->NewTab(login_ctx);
  if (!tab) return core::Fail(core::Wrap(tab.error(), "BFF login"));
  browser::Tab& page = **tab;

  browser::Connection::Subscription proxy_auth;
  if (!proxy.Username.empty()) {
    auto sub = enableProxyAuth(login_ctx, page, proxy.Username, proxy.Password);
    if (!sub) return core::Fail(core::Wrap(sub.error(), "BFF login: enable proxy auth"));
    proxy_auth = std::move(*sub);
  }

  std::string portal_host = setup.base_url;
  if (auto parts = parseURL(setup.base_url)) portal_host = parts->host;
  logging::WithField("step", "navigate").Info("BFF login: navigating to " + portal_host);
  if (auto s = openPortal(login_ctx, page, setup); !s) {
    return core::Fail(core::Wrap(s.error(), "BFF login navigate"));
  }

  // The consent banner is not always shown: a missing button is fine, a browser
  // that is gone is not.
  if (auto consent = clickButtonByText(login_ctx, page, "Godkänn"); !consent) {
    return core::Fail(core::Wrap(std::move(consent.error()), "BFF login: consent"));
  }
  login_ctx.WaitFor(setup.after_consent);

  if (auto s = navigateToIDP(login_ctx, page, setup); !s) return core::Fail(s.error());

  logging::WithField("step", "idp_form").Info("BFF login: on IDP page, filling credentials");
  if (auto s = page.WaitVisible(login_ctx, "#username"); !s) {
    if (s.error().Is(browser::kBrowserClosed)) {
      return core::Fail(core::Wrap(std::move(s.error()), "BFF login: IDP form"));
    }
    return core::Fail(core::Error::Wrapping(
        s.error(), fmt::format("BFF login: IDP form #username not visible (current URL {}): {} — Telia may have "
                               "changed IDP selectors",
                               core::Quote(redactURL(currentURL(login_ctx, page))), s.error().Message())));
  }
  if (auto s = submitForm(login_ctx, page, cfg, setup); !s) {
    return core::Fail(core::Wrap(s.error(), "BFF login: IDP form submit failed"));
  }

  logging::WithField("step", "await_dashboard").Info("BFF login: awaiting dashboard redirect");
  const std::string dashboard = setup.base_url + "/dashboard";
  auto cookies = awaitDashboard(login_ctx, page, dashboard, setup);
  if (!cookies) {
    return core::Fail(core::Error::Wrapping(
        cookies.error(), fmt::format("BFF login: did not reach {} (last URL {}): {}", dashboard,
                                     core::Quote(redactURL(currentURL(login_ctx, page))), cookies.error().Message())));
  }
  logging::WithField("cookie_count", cookies->size()).Info("BFF login: completed");
  return cookies;
}

}  // namespace korvane::telia
