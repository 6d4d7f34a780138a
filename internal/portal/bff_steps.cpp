/*
 * Drives the browser tab through the start of the login by evaluating small scripts in the page
 * and judging where it is by its address. navigateToIDP is the loop on top: it reads the address,
 * clicks the login button if the tab is not yet on the wanted host, waits, and looks again. The
 * helpers treat a failed evaluation as "not there yet" or "nothing clicked", since a page being
 * replaced cannot answer, but clickButtonByText, readURL and waitForURL pass kBrowserClosed on.
 * Addresses go through redactURL before navigateToIDP puts them into log lines or errors.
 */
#include "internal/portal/bff_steps.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/browser/connection.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/core/text.hpp"
#include "internal/logging/logging.hpp"
#include "internal/portal/bff_url.hpp"

namespace korvane::telia {
namespace {

// Compared with the whole trimmed button text, case included. The log and error texts below spell
// the label out themselves, so a new label must be changed there too.
constexpr std::string_view kLoginButton = "Logga in";

// Falls back to kCanceled, so a caller that has seen Done() has an error to return even when the
// context names none.
core::Error contextError(core::Context& ctx) { return ctx.Err().value_or(core::Error(core::kCanceled)); }

}  // namespace

core::Result<bool> clickButtonByText(core::Context& ctx, browser::Tab& tab, std::string_view text) {
  std::string script = "(() => { const want = ";
  // The text enters the script only as a JSON string literal.
  core::AppendJSONString(script, text);
  // Buttons with a sized box are tried before hidden ones of the same text. Every path returns
  // true or false, which the boolean check on the result relies on.
  script +=
      "; const buttons = Array.from(document.querySelectorAll('button'));"
      " const named = buttons.filter(b => (b.textContent || '').trim() === want);"
      " for (const b of named) { const r = b.getBoundingClientRect();"
      " if (r.width > 0 && r.height > 0) { b.click(); return true; } }"
      " if (named.length > 0) { named[0].click(); return true; }"
      " return false; })()";
  auto clicked = tab.Evaluate(ctx, script);
  if (!clicked) {
    if (clicked.error().Is(browser::kBrowserClosed)) {
      return core::Fail(std::move(clicked.error()));
    }
    // This also covers an evaluation that failed because the context ended, so a caller that gets
    // false must check the context before blaming the page.
    return false;
  }
  return clicked->is_boolean() && clicked->get<bool>();
}

core::Result<std::string> readURL(core::Context& ctx, browser::Tab& tab) {
  auto url = tab.Evaluate(ctx, "document.location.toString()");
  if (!url) {
    if (url.error().Is(browser::kBrowserClosed)) return core::Fail(std::move(url.error()));
    return std::string();
  }
  if (!url->is_string()) return std::string();
  return url->get<std::string>();
}

// Even a closed browser gives "" here; navigateToIDP then learns of it from the click that
// follows.
std::string currentURL(core::Context& ctx, browser::Tab& tab) { return readURL(ctx, tab).value_or(""); }

core::Status waitForURL(core::Context& ctx, browser::Tab& tab, std::string_view prefix, std::chrono::milliseconds limit,
                        std::chrono::milliseconds poll) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<core::Error> last_error;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ctx.Done()) return core::Fail(contextError(ctx));
    auto url = tab.Evaluate(ctx, "document.location.toString()");
    if (url) {
      if (url->is_string() && url->get<std::string>().starts_with(prefix)) return {};
    } else if (ctx.Done()) {
      // Tested before the evaluation error is looked at, so that a failure after the context has
      // ended is reported as the context's error and not as a page problem.
      return core::Fail(contextError(ctx));
    } else if (url.error().Is(browser::kBrowserClosed)) {
      return core::Fail(url.error());
    } else {
      // A cross-site redirect is replacing the page: not there yet.
      last_error = url.error();
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The wait never runs past the deadline: with a poll of 500 ms and 120 ms left it lasts 120
    // ms. The minimum of 1 ms covers a slow evaluation that has left zero or less.
    ctx.WaitFor(std::max(std::chrono::milliseconds(1), std::min(poll, left)));
  }
  // The context may have ended during the last wait, with the deadline passing at the same time;
  // that must not be reported as a time-out.
  if (ctx.Done()) return core::Fail(contextError(ctx));
  std::string text = "timeout waiting for URL prefix " + core::Quote(prefix);
  if (last_error) {
    return core::Fail(core::Error::Wrapping(*last_error, text + " (last error: " + last_error->Message() + ")"));
  }
  return core::Fail(core::Error(text));
}

core::Status navigateToIDP(core::Context& ctx, browser::Tab& tab, const BFFLoginSetup& setup) {
  auto onIDP = [&](const std::string& url) { return urlOnHost(url, setup.idp_host, setup.idp_https_only); };
  // Each round checks before it clicks, so a tab already on the provider gets no click. The result
  // of the second click is checked after the loop.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (ctx.Done()) return core::Fail(core::Wrap(contextError(ctx), "BFF login: navigate to IDP"));
    const auto url = currentURL(ctx, tab);
    if (onIDP(url)) {
      logging::WithFields({{"attempt", logging::ToFieldValue(attempt)}, {"url", redactURL(url)}})
          .Info("BFF login: on IDP");
      return {};
    }
    logging::WithFields({{"attempt", logging::ToFieldValue(attempt)}, {"url", redactURL(url)}})
        .Info("BFF login: clicking 'Logga in'");
    auto clicked = clickButtonByText(ctx, tab, kLoginButton);
    if (!clicked) return core::Fail(core::Wrap(std::move(clicked.error()), "BFF login: navigate to IDP"));
    if (!*clicked) {
      // A false result may come from an ended context, so this is ruled out before the error
      // blames the page's selectors.
      if (ctx.Done()) return core::Fail(core::Wrap(contextError(ctx), "BFF login: navigate to IDP"));
      return core::Fail(
          core::Errorf("BFF login: could not find a visible 'Logga in' button on {} — Telia may have changed the "
                       "homepage/interstitial selectors",
                       core::Quote(redactURL(url))));
    }
    ctx.WaitFor(setup.between_login_clicks);
  }
  if (ctx.Done()) return core::Fail(core::Wrap(contextError(ctx), "BFF login: navigate to IDP"));
  const auto url = currentURL(ctx, tab);
  if (onIDP(url)) return {};
  return core::Fail(core::Errorf("BFF login: after two 'Logga in' clicks, current URL is {} (expected redirect to {})",
                                 core::Quote(redactURL(url)), setup.idp_host));
}

}  // namespace korvane::telia
