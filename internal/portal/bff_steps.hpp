#pragma once
// Module-internal: the page steps of the portal login, each on the login's one tab.

#include <chrono>
#include <string>
#include <string_view>

#include "internal/browser/tab.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/portal/bff_login.hpp"

namespace korvane::telia {

// Clicks a button whose trimmed text is `text`: the first visible one (a box of
// non-zero width and height), else the first one at all (pages render hidden
// duplicates for other screen sizes). False when none was clicked or the page could
// not be evaluated; the error (kBrowserClosed) when the browser is gone, which no
// change of the page explains.
[[nodiscard]] core::Result<bool> clickButtonByText(core::Context& ctx, browser::Tab& tab, std::string_view text);

// The address of the current page; "" when it cannot be read.
std::string currentURL(core::Context& ctx, browser::Tab& tab);
// The same, but the error (kBrowserClosed) when the browser is gone.
[[nodiscard]] core::Result<std::string> readURL(core::Context& ctx, browser::Tab& tab);

// Waits until the current address starts with `prefix`, looking every `poll`, for at
// most `limit`. While a redirect replaces the page its address cannot be read; that
// counts as "not yet", and the last such error is named in the time-out text. Ends
// with the context's error when the context ends first.
[[nodiscard]] core::Status waitForURL(core::Context& ctx, browser::Tab& tab, std::string_view prefix,
                                      std::chrono::milliseconds limit,
                                      std::chrono::milliseconds poll = std::chrono::milliseconds(500));

// Brings the tab to the identity provider's pages: up to two clicks on "Logga in".
[[nodiscard]] core::Status navigateToIDP(core::Context& ctx, browser::Tab& tab, const BFFLoginSetup& setup);

}  // namespace korvane::telia
