#pragma once
// One browser tab (a page target attached in flat session mode) and the actions a
// scripted login needs: navigate and wait for the load, wait for an element, type as
// key events, click with the mouse, evaluate script, read cookies.
//
// Element actions take a CSS selector and act on the first element matching it.
// Waits poll the page until the element is there (or visible) or the context ends;
// an evaluation that fails because the page is being replaced counts as "not yet".
// A tab must not outlive its Browser. One caller at a time.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/browser/connection.hpp"
#include "internal/browser/cookie.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::browser {

// A script run in the page threw.
inline constexpr core::ErrorCode kScriptError{"script error"};

class Tab {
 public:
  // Creates a tab on "about:blank" and attaches to it.
  [[nodiscard]] static core::Result<std::unique_ptr<Tab>> Open(core::Context& ctx, Connection& conn);

  // Opens `url` and waits until its main document has loaded: its load event, or the
  // main frame stopped loading, or a navigation within the same document. A failed
  // document request is "page load error <browser's error text>".
  [[nodiscard]] core::Status Navigate(core::Context& ctx, std::string_view url);

  // Waits until an element matches `selector`.
  [[nodiscard]] core::Status WaitReady(core::Context& ctx, std::string_view selector);
  // Waits until the first element matching `selector` is visible (rendered with a
  // size and not hidden by style).
  [[nodiscard]] core::Status WaitVisible(core::Context& ctx, std::string_view selector);

  // Focuses the first element matching `selector` once it is visible and sends `text`
  // as key events, one character at a time. No element at all: "selector %q did not
  // return any nodes".
  [[nodiscard]] core::Status Type(core::Context& ctx, std::string_view selector, std::string_view text);
  // A left mouse click in the middle of the first matching element once it is visible.
  // No element at all: as Type.
  [[nodiscard]] core::Status Click(core::Context& ctx, std::string_view selector);

  // Runs `script` in the page and returns its result by value (null for undefined).
  // A thrown exception is kScriptError.
  [[nodiscard]] core::Result<nlohmann::json> Evaluate(core::Context& ctx, std::string_view script);

  // The cookies that apply to the current page and its frames.
  [[nodiscard]] core::Result<std::vector<Cookie>> Cookies(core::Context& ctx);

  // Raw protocol access on this tab's session.
  [[nodiscard]] core::Result<nlohmann::json> Call(core::Context& ctx, std::string_view method,
                                                  const nlohmann::json& params);
  void Post(std::string_view method, const nlohmann::json& params);
  // Events of this tab; see Connection::EventHandler for what a handler may do.
  [[nodiscard]] Connection::Subscription Subscribe(Connection::EventHandler handler);

 private:
  Tab(Connection& conn, std::string target_id, std::string session_id)
      : conn_(conn), target_id_(std::move(target_id)), session_id_(std::move(session_id)) {}

  // 0: no element matches; 1: the first match is not visible; 2: it is visible.
  core::Result<int> elementState(core::Context& ctx, std::string_view selector);
  core::Status waitState(core::Context& ctx, std::string_view selector, int wanted);
  // Fails with the "did not return any nodes" text when nothing matches, then waits
  // until the first match is visible.
  core::Status requireVisible(core::Context& ctx, std::string_view selector);

  Connection& conn_;
  std::string target_id_;
  std::string session_id_;
};

}  // namespace korvane::browser
