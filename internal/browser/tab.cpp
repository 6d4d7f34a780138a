/*
 * Drives one page through protocol requests that carry the tab's session id, and inspects it by
 * evaluating small generated scripts. Type and Click share a path: check that the element exists,
 * wait until it is visible, have the page focus or locate it, then send input events. Element
 * waits and the load wait both poll, pausing between looks until the context ends. Navigate also
 * listens to page events, which arrive on another thread and reach the waiting caller through
 * mutex-guarded state.
 */
#include "internal/browser/tab.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/core/json_writer.hpp"
#include "internal/core/text.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::browser {
namespace {

using nlohmann::json;

// How often waits look at the page again.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The selector as a JavaScript string literal; JSON string syntax is valid JavaScript.
std::string literal(std::string_view text) {
  std::string out;
  // Quoting keeps a selector from ending the literal early: a[name="q"] is embedded as
  // "a[name=\"q\"]".
  core::AppendJSONString(out, text);
  return out;
}

// The numbers rise with visibility, so a wait can test for "at least". Both sides must be
// positive: a box of 0 by 20 pixels gives 1, as does an element inside a parent with display none,
// whose own style looks normal but whose box is empty.
std::string elementStateScript(std::string_view selector) {
  return "(() => { const el = document.querySelector(" + literal(selector) +
         "); if (!el) return 0;"
         " const st = window.getComputedStyle(el);"
         " if (st.display === 'none' || st.visibility === 'hidden') return 1;"
         " const r = el.getBoundingClientRect();"
         " return (r.width > 0 && r.height > 0) ? 2 : 1; })()";
}

// focus() reports nothing when an element refuses it, such as a disabled input, so the script
// compares document.activeElement afterwards.
std::string focusScript(std::string_view selector) {
  return "(() => { const el = document.querySelector(" + literal(selector) +
         "); if (!el) return false;"
         " el.scrollIntoView({block: 'center', inline: 'center'}); el.focus();"
         " return document.activeElement === el; })()";
}

// Scrolls before measuring, because the box is relative to the viewport and mouse events use the
// same coordinates. A box with left 100 and width 40 gives x = 120.
std::string centreScript(std::string_view selector) {
  return "(() => { const el = document.querySelector(" + literal(selector) +
         "); if (!el) return null;"
         " el.scrollIntoView({block: 'center', inline: 'center'});"
         " const r = el.getBoundingClientRect();"
         " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()";
}

core::Error noNodes(std::string_view selector) {
  return core::Errorf("selector {} did not return any nodes", core::Quote(selector));
}

// Errors a wait gives up on at once; anything else (the page is being replaced, its
// script context is gone) is tried again until the context ends.
bool permanent(const core::Error& err) { return err.Is(kScriptError) || err.Is(kBrowserClosed); }

}  // namespace

core::Result<std::unique_ptr<Tab>> Tab::Open(core::Context& ctx, Connection& conn) {
  auto target = conn.Call(ctx, "Target.createTarget", json{{"url", "about:blank"}});
  if (!target) return core::Fail(core::Wrap(target.error(), "create tab"));
  const auto target_id = target->value("targetId", std::string());
  // Flat mode carries the session's messages on the same connection, told apart by the session id
  // that later calls pass along.
  auto attached = conn.Call(ctx, "Target.attachToTarget", json{{"targetId", target_id}, {"flatten", true}});
  if (!attached) return core::Fail(core::Wrap(attached.error(), "attach tab"));
  const auto session_id = attached->value("sessionId", std::string());
  // A field missing from either reply was read as an empty string and is caught here.
  if (target_id.empty() || session_id.empty()) {
    return core::Fail(core::Error("create tab: browser returned no target or session"));
  }
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Tab> tab(new Tab(conn, target_id, session_id));
  // Page events are not sent until this domain is enabled, and the wait in Navigate depends on
  // them.
  auto enabled = tab->Call(ctx, "Page.enable", json::object());
  if (!enabled) return core::Fail(core::Wrap(enabled.error(), "enable page events"));
  return tab;
}

core::Result<json> Tab::Call(core::Context& ctx, std::string_view method, const json& params) {
  return conn_.Call(ctx, method, params, session_id_);
}

void Tab::Post(std::string_view method, const json& params) { conn_.Post(method, params, session_id_); }

Connection::Subscription Tab::Subscribe(Connection::EventHandler handler) {
  return conn_.Subscribe(session_id_, std::move(handler));
}

core::Status Tab::Navigate(core::Context& ctx, std::string_view url) {
  // What the page reported since the navigation began; filled on the reader thread.
  struct Progress {
    std::mutex mu;
    bool load_event = false;
    bool within_document = false;
    std::vector<std::string> stopped_frames;
  };
  // Shared ownership: the handler keeps its own reference, so the state lives as long as the
  // handler does.
  auto progress = std::make_shared<Progress>();
  // Subscribed before navigating, so that a fast page cannot finish unseen.
  auto sub = Subscribe([progress](const Event& e) {
    std::lock_guard lock(progress->mu);
    if (e.method == "Page.loadEventFired") {
      progress->load_event = true;
    } else if (e.method == "Page.navigatedWithinDocument") {
      progress->within_document = true;
    } else if (e.method == "Page.frameStoppedLoading") {
      // Ids are collected rather than compared here, since the main frame's id is known only from
      // the reply to Page.navigate, and events may arrive before it.
      if (auto id = e.params.find("frameId"); id != e.params.end() && id->is_string()) {
        progress->stopped_frames.push_back(id->get<std::string>());
      }
    }
  });
  auto nav = Call(ctx, "Page.navigate", json{{"url", std::string(url)}});
  if (!nav) return core::Fail(nav.error());
  // The protocol call itself succeeds even when the document request fails; the failure shows only
  // in this field.
  if (auto err = nav->value("errorText", std::string()); !err.empty()) {
    return core::Fail(core::Errorf("page load error {}", err));
  }
  if (!nav->contains("loaderId")) {
    return {};  // same-document navigation: nothing is loaded
  }
  const auto frame_id = nav->value("frameId", std::string());
  auto loaded = [&] {
    std::lock_guard lock(progress->mu);
    if (progress->load_event || progress->within_document) return true;
    // An iframe that stops loading does not end the wait; only the frame being navigated counts.
    for (const auto& f : progress->stopped_frames) {
      if (f == frame_id) return true;
    }
    return false;
  };
  // Tested before the first pause, so a load that finished during the call returns at once.
  while (!loaded()) {
    // A browser that dies while the page loads sends no more events: without this
    // the wait would last until the caller's deadline and be reported as a time-out.
    if (conn_.Closed()) return core::Fail(core::Error(kBrowserClosed));
    if (!ctx.WaitFor(std::chrono::milliseconds(10))) {
      return core::Fail(ctx.Err().value_or(core::Error(core::kCanceled)));
    }
  }
  return {};
}

core::Result<json> Tab::Evaluate(core::Context& ctx, std::string_view script) {
  // returnByValue asks for the result as JSON instead of a handle to an object kept in the page.
  auto res = Call(ctx, "Runtime.evaluate",
                  json{{"expression", std::string(script)}, {"returnByValue", true}, {"userGesture", true}});
  if (!res) return core::Fail(res.error());
  // A script that throws still gets a successful protocol reply, so the exception has to be looked
  // for in it.
  if (auto ex = res->find("exceptionDetails"); ex != res->end()) {
    std::string text = ex->value("text", std::string("exception"));
    // The description names the actual error, as in "TypeError: x is not a function", where the
    // outer text is often just "Uncaught".
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object()) {
      text = e->value("description", text);
    }
    // Only the first line: the rest is a stack trace.
    text = text.substr(0, text.find('\n'));
    return core::Fail(core::Error(kScriptError, "script error: " + text));
  }
  auto result = res->find("result");
  if (result == res->end() || !result->is_object()) return json();
  // An undefined result has no value field and becomes null.
  return result->value("value", json());
}

core::Result<int> Tab::elementState(core::Context& ctx, std::string_view selector) {
  auto v = Evaluate(ctx, elementStateScript(selector));
  if (!v) return core::Fail(v.error());
  return v->is_number_integer() ? v->get<int>() : 0;
}

// Succeeds at `wanted` or above: 1 accepts a hidden or a visible element, 2 only a visible one.
// The state is read before any pause, so an element already there costs one evaluation.
core::Status Tab::waitState(core::Context& ctx, std::string_view selector, int wanted) {
  while (true) {
    auto state = elementState(ctx, selector);
    if (state && *state >= wanted) return {};
    if (!state && permanent(state.error())) return core::Fail(state.error());
    if (!ctx.WaitFor(kPollInterval)) {
      return core::Fail(ctx.Err().value_or(core::Error(core::kCanceled)));
    }
  }
}

core::Status Tab::WaitReady(core::Context& ctx, std::string_view selector) { return waitState(ctx, selector, 1); }

core::Status Tab::WaitVisible(core::Context& ctx, std::string_view selector) { return waitState(ctx, selector, 2); }

// A selector that matches nothing fails on this first look instead of waiting, and so does any
// evaluation error; only an element that exists but is not visible is waited for.
core::Status Tab::requireVisible(core::Context& ctx, std::string_view selector) {
  auto state = elementState(ctx, selector);
  if (!state) return core::Fail(state.error());
  if (*state == 0) return core::Fail(noNodes(selector));
  return WaitVisible(ctx, selector);
}

core::Status Tab::Type(core::Context& ctx, std::string_view selector, std::string_view text) {
  if (auto ok = requireVisible(ctx, selector); !ok) return ok;
  auto focused = Evaluate(ctx, focusScript(selector));
  if (!focused) return core::Fail(focused.error());
  if (!focused->is_boolean()) return core::Fail(noNodes(selector));
  if (!focused->get<bool>()) {
    return core::Fail(core::Errorf("selector {}: element does not take the focus", core::Quote(selector)));
  }
  // One key press per character; "keyDown" with a text inserts it as typed input,
  // which works for any character, not only those on a US keyboard.
  std::string_view rest = text;
  while (!rest.empty()) {
    // Steps by whole characters, not bytes: "é" takes two bytes in UTF-8, gives one key press and
    // moves `rest` on by two.
    const auto rune = core::DecodeRune(rest);
    std::string ch;
    core::AppendRune(ch, rune.rune);
    rest.remove_prefix(rune.size);
    auto down = Call(ctx, "Input.dispatchKeyEvent",
                     json{{"type", "keyDown"}, {"text", ch}, {"unmodifiedText", ch}, {"key", ch}});
    if (!down) return core::Fail(down.error());
    auto up = Call(ctx, "Input.dispatchKeyEvent", json{{"type", "keyUp"}, {"key", ch}});
    if (!up) return core::Fail(up.error());
  }
  return {};
}

core::Status Tab::Click(core::Context& ctx, std::string_view selector) {
  if (auto ok = requireVisible(ctx, selector); !ok) return ok;
  // Measured only after the visibility wait, since an element without a rendered box has no useful
  // centre.
  auto centre = Evaluate(ctx, centreScript(selector));
  if (!centre) return core::Fail(centre.error());
  if (!centre->is_object()) return core::Fail(noNodes(selector));
  const double x = centre->value("x", 0.0);
  const double y = centre->value("y", 0.0);
  // The pointer moves there first, so the page sees it arrive before the press; press and release
  // share one point and together form a single click.
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
    json params{{"type", type}, {"x", x}, {"y", y}};
    if (std::string_view(type) != "mouseMoved") {
      params["button"] = "left";
      params["clickCount"] = 1;
    }
    auto sent = Call(ctx, "Input.dispatchMouseEvent", params);
    if (!sent) return core::Fail(sent.error());
  }
  return {};
}

core::Result<std::vector<Cookie>> Tab::Cookies(core::Context& ctx) {
  auto res = Call(ctx, "Network.getCookies", json::object());
  if (!res) return core::Fail(res.error());
  std::vector<Cookie> out;
  auto list = res->find("cookies");
  // A reply without a cookie list counts as no cookies, not as an error.
  if (list == res->end() || !list->is_array()) return out;
  for (const auto& c : *list) {
    if (!c.is_object()) continue;
    out.push_back(Cookie{c.value("name", std::string()), c.value("value", std::string()),
                         c.value("domain", std::string()), c.value("path", std::string()), c.value("secure", false)});
  }
  return out;
}

}  // namespace korvane::browser
