// The DevTools driver against a real headless Chromium and pages served by FakePeer.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/browser/browser.hpp"
#include "internal/browser/flags.hpp"
#include "internal/browser/profile_dir.hpp"
#include "internal/browser/tab.hpp"
#include "tests/browser/private_tmpdir.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/poll.hpp"

namespace korvane::browser {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::Eventually;
using testsupport::FakePeer;
using testsupport::FakeResponse;

LaunchOptions headless() {
  LaunchOptions options;
  options.flags = AutomationFlags();
  options.flags.push_back("--headless");
  // Chromium refuses to run as root with its sandbox on, which is common in containers.
  options.flags.push_back("--no-sandbox");
  return options;
}

FakeResponse html(std::string body) {
  // The encoding is given in the page and in the header, so non-ASCII text typed into a form is
  // sent as UTF-8. The body goes in unescaped; callers pass ready markup.
  return FakeResponse{200, "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>",
                      "text/html; charset=utf-8"};
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One deadline of 60 seconds for the launch and all later calls of a test that use ctx_, so a
    // hanging browser fails the test and doesn't block the run.
    ctx_ = core::Context::Background().WithTimeout(std::chrono::seconds(60));
    auto browser = Browser::Launch(ctx_, headless());
    // A failed ASSERT here skips the test body, but TearDown() still runs and so has to cope with
    // an empty browser_ and tab_.
    ASSERT_TRUE(browser) << browser.error().Message();
    browser_ = std::move(*browser);
    auto tab = browser_->NewTab(ctx_);
    ASSERT_TRUE(tab) << tab.error().Message();
    tab_ = std::move(*tab);
  }

  void TearDown() override {
    const auto profile = browser_ ? browser_->ProfilePath() : std::filesystem::path();
    // The tab goes first because it works through the browser's connection.
    tab_.reset();
    browser_.reset();
    // Polled, since killed processes may take a moment to disappear from the process table.
    EXPECT_TRUE(Eventually([&] { return tmp_.LiveProcesses() == 0; })) << "browser processes left";
    EXPECT_THAT(tmp_.Entries(), IsEmpty()) << "profile left behind";
  }

  // Declared before browser_ so that it exists before the launch and is destroyed after the
  // browser is gone.
  testsupport::PrivateTmpDir tmp_;
  FakePeer peer_;
  core::Context ctx_ = core::Context::Background();
  std::unique_ptr<Browser> browser_;
  std::unique_ptr<Tab> tab_;
};

TEST_F(BrowserTest, DrivesAPageAsAUserWould) {
  peer_.On("GET", "/form", html(R"(<form method="post" action="/submit">
                     <input id="hidden" name="hidden" style="display:none">
                     <input id="name" name="name">
                     <button id="go" type="submit">Go</button></form>)"));
  peer_.On("POST", "/submit", [](const testsupport::RecordedRequest&) {
    FakeResponse r = html("<h1 id=done>thanks</h1>");
    r.headers = {{"Set-Cookie", "sid=abc123; Path=/"}};
    return r;
  });

  ASSERT_TRUE(tab_->Navigate(ctx_, peer_.BaseURL() + "/form"));
  ASSERT_TRUE(tab_->WaitReady(ctx_, "body"));
  ASSERT_TRUE(tab_->WaitVisible(ctx_, "#name"));
  // Quotes, angle brackets and non-ASCII letters would show any faulty quoting on the way through
  // the script, the page and the form encoding. The peer must receive exactly this text.
  ASSERT_TRUE(tab_->Type(ctx_, "#name", "Åsa \"o'Brien\" <ö>"));
  ASSERT_TRUE(tab_->Click(ctx_, "#go"));
  // The click replaces the page. Waiting for an element that only the answer has makes sure the
  // URL and cookies below belong to the new document.
  ASSERT_TRUE(tab_->WaitVisible(ctx_, "#done"));

  auto url = tab_->Evaluate(ctx_, "document.location.toString()");
  ASSERT_TRUE(url) << url.error().Message();
  EXPECT_EQ(url->get<std::string>(), peer_.BaseURL() + "/submit");
  auto sent = peer_.Requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().path, "/submit");
  auto name = sent.back().params.find("name");
  ASSERT_NE(name, sent.back().params.end());
  EXPECT_EQ(name->second, "Åsa \"o'Brien\" <ö>");

  auto cookies = tab_->Cookies(ctx_);
  ASSERT_TRUE(cookies) << cookies.error().Message();
  ASSERT_EQ(cookies->size(), 1u);
  EXPECT_EQ((*cookies)[0], (Cookie{"sid", "abc123", "127.0.0.1", "/", false}));
}

TEST_F(BrowserTest, ReportsFailuresAsValues) {
  peer_.On("GET", "/page", html(R"(<p id="hidden" style="visibility:hidden">x</p>)"));
  ASSERT_TRUE(tab_->Navigate(ctx_, peer_.BaseURL() + "/page"));

  // Typing and clicking don't wait for a missing element; they fail with the selector in the
  // message. Only the Wait calls keep looking until the context ends.
  auto typed = tab_->Type(ctx_, "#missing", "x");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().Message(), "selector \"#missing\" did not return any nodes");
  auto clicked = tab_->Click(ctx_, "#missing");
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error().Message(), "selector \"#missing\" did not return any nodes");

  // Wrapped in a function because throw is a statement and can't stand alone as an expression.
  auto thrown = tab_->Evaluate(ctx_, "(() => { throw new Error('boom'); })()");
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().Is(kScriptError));
  EXPECT_THAT(thrown.error().Message(), HasSubstr("boom"));

  // Not a valid CSS selector, so the query itself throws. The wait must report that and not go on
  // polling until the deadline.
  auto bad_selector = tab_->WaitVisible(ctx_, "#[");
  ASSERT_FALSE(bad_selector);
  EXPECT_TRUE(bad_selector.error().Is(kScriptError));

  // The element exists but never becomes visible, so only this shorter deadline ends the wait.
  // ctx_ keeps its own and stays usable.
  auto short_ctx = ctx_.WithTimeout(std::chrono::milliseconds(300));
  auto hidden = tab_->WaitVisible(short_ctx, "#hidden");
  ASSERT_FALSE(hidden);
  EXPECT_TRUE(hidden.error().Is(core::kDeadlineExceeded));

  // A port nobody listens on any more: the document request itself fails.
  std::string refused_url;
  {
    FakePeer temp;
    refused_url = temp.BaseURL() + "/";
  }
  auto refused = tab_->Navigate(ctx_, refused_url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "page load error net::ERR_CONNECTION_REFUSED");
}

TEST_F(BrowserTest, CancellingTheCallerEndsAWaitAtOnce) {
  peer_.On("GET", "/empty", html("<p>nothing here</p>"));
  ASSERT_TRUE(tab_->Navigate(ctx_, peer_.BaseURL() + "/empty"));
  auto waiting = ctx_.WithCancel();
  std::thread canceller([&] {
    // Gives the wait below time to start, so that the cancel meets a call in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    waiting.Cancel();
  });
  auto result = tab_->WaitVisible(waiting, "#never");
  // Joined before the first ASSERT: returning with a joinable std::thread would end the whole test
  // program.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(core::kCanceled));
}

TEST_F(BrowserTest, CloseEndsTheProcessGroupAndDeletesTheProfile) {
  // Both are read while the browser runs, since they are needed to check what is left after it has
  // been closed.
  const auto pgid = browser_->ProcessGroup();
  const auto profile = browser_->ProfilePath();
  ASSERT_GT(LiveGroupMembers(pgid), 1) << "chromium runs helper processes in its group";
  ASSERT_TRUE(std::filesystem::exists(profile));

  browser_->Close();
  // Checked without polling: when Close() returns, the group must already be empty and the profile
  // deleted.
  EXPECT_EQ(LiveGroupMembers(pgid), 0);
  EXPECT_FALSE(std::filesystem::exists(profile));
  // The tab object outlives its browser here and has to answer with an error.
  auto after = tab_->Evaluate(ctx_, "1");
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(kBrowserClosed));
}

TEST_F(BrowserTest, ABrowserKilledFromOutsideFailsCallsInsteadOfHanging) {
  ::kill(-browser_->ProcessGroup(), SIGKILL);
  // The negative id in the kill above addresses the whole process group, helpers included, so
  // nothing is left that could answer this call.
  auto result = tab_->Evaluate(ctx_, "1");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(kBrowserClosed)) << result.error().Message();
}

// The browser dies after the page's document arrived, while a picture on it is still
// loading: the navigation fails as a closed browser at once, not at the deadline.
TEST_F(BrowserTest, ABrowserKilledWhileThePageLoadsFailsTheNavigation) {
  // Shared with the peer's serving thread, which may still poll them after the test.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto asked = std::make_shared<std::atomic<bool>>(false);
  peer_.On("GET", "/stuck", html("<p>almost</p><img src=\"/picture\">"));
  peer_.On("GET", "/picture", [release, asked](const testsupport::RecordedRequest&) {
    *asked = true;
    FakeResponse picture{200, std::string(1024, 'x'), "image/png"};
    // Writes no part of the picture, which keeps the page's load from finishing. The two-minute
    // bound only stops the serving thread from waiting forever.
    picture.stream = [release](const FakeResponse::Writer&) {
      Eventually([&] { return release->load(); }, std::chrono::minutes(2));
      return false;
    };
    return picture;
  });
  std::thread killer([&] {
    // The browser asks for the picture only after it has read the page, so this request proves
    // that the document arrived before the kill.
    Eventually([&] { return asked->load(); }, std::chrono::minutes(1));
    ::kill(-browser_->ProcessGroup(), SIGKILL);
  });
  // Running into this deadline would give a different error, so the kBrowserClosed below shows
  // that the navigation noticed the dead browser.
  auto loading = ctx_.WithTimeout(std::chrono::seconds(50));
  auto result = tab_->Navigate(loading, peer_.BaseURL() + "/stuck");
  killer.join();
  *release = true;
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(kBrowserClosed)) << result.error().Message();
}

TEST(BrowserLaunchTest, AProgramThatIsNoBrowserFailsTheStartAndLeavesNothing) {
  testsupport::PrivateTmpDir tmp;
  struct Case {
    std::string executable;
    std::string want;
  };
  // A path that doesn't exist and a program that exits at once look the same to the caller: the
  // connection closes. Only a bare name is searched for in PATH and gets a message of its own.
  const Case cases[] = {
      {"/nonexistent/chromium", "start browser: browser connection closed"},
      {"/bin/true", "start browser: browser connection closed"},
      {"no-such-browser-korvane", "start browser: browser executable \"no-such-browser-korvane\" not found in PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    auto ctx = core::Context::Background().WithTimeout(std::chrono::seconds(20));
    LaunchOptions options = headless();
    options.executable = c.executable;
    auto browser = Browser::Launch(ctx, options);
    ASSERT_FALSE(browser);
    EXPECT_EQ(browser.error().Message(), c.want);
    // Checked after each case, so a failed start has to remove the profile directory it made.
    EXPECT_THAT(tmp.Entries(), IsEmpty());
  }
}

// TMPDIR as deep as some service managers and CI runners make it: the browser's
// socket path would pass its 107-byte limit below it, so the profile goes to /tmp,
// and is deleted there with the browser.
TEST(BrowserLaunchTest, ALongTMPDIRStillStartsTheBrowser) {
  testsupport::PrivateTmpDir tmp;
  const std::filesystem::path deep = std::filesystem::path(tmp.Path()) / std::string(60, 'd');
  ASSERT_TRUE(std::filesystem::create_directory(deep));
  const char* old = std::getenv("TMPDIR");
  const std::string restore = old != nullptr ? old : "";
  ::setenv("TMPDIR", deep.c_str(), 1);
  auto ctx = core::Context::Background().WithTimeout(std::chrono::seconds(60));
  // TMPDIR is deep only during the launch and is put back before the ASSERT, so a failed start
  // doesn't leave the changed value to later tests.
  auto browser = Browser::Launch(ctx, headless());
  ::setenv("TMPDIR", restore.c_str(), 1);
  ASSERT_TRUE(browser) << browser.error().Message();
  const auto profile = (*browser)->ProfilePath();
  EXPECT_EQ(profile.parent_path(), std::filesystem::path("/tmp"));
  // The directory now lies in the shared /tmp, so nobody but its owner may have access.
  EXPECT_EQ(std::filesystem::status(profile).permissions(), std::filesystem::perms::owner_all);
  auto tab = (*browser)->NewTab(ctx);
  ASSERT_TRUE(tab) << tab.error().Message();
  auto two = (*tab)->Evaluate(ctx, "1 + 1");
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(*two, 2);
  // The arrow reaches the unique_ptr inside the result, so this destroys the tab itself, and it
  // has to happen before the browser is destroyed.
  tab->reset();
  browser->reset();
  EXPECT_FALSE(std::filesystem::exists(profile));
}

// The login process is killed (SIGKILL) while its browser runs: the browser ends
// soon after, but the profile, which holds the portal's cookies, stays. The next
// profile created removes it; the profiles of running processes stay.
TEST(BrowserLaunchTest, TheNextProfileRemovesTheProfileOfAKilledProcess) {
  testsupport::PrivateTmpDir tmp;
  // Placed beside the private directory and not in it, so the output file doesn't count as a
  // leftover in Entries().
  const std::string out = tmp.Path() + ".out";
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // Split at the first "=", because values may contain more of them: "A=b=c" gives "A" and
    // "b=c".
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["TMPDIR"] = tmp.Path();
  std::string left;
  {
    testsupport::ChildProcess holder(BROWSER_HOLD_DRIVER, {}, env, out);
    ASSERT_TRUE(Eventually([&] { return holder.Out().starts_with("ready "); }, std::chrono::minutes(2)))
        << holder.Out();
    // "ready " is six characters long. In "ready /t/p" the line break follows at position 10, and
    // 10 - 6 = 4 is the length of the path.
    left = holder.Out().substr(6, holder.Out().find('\n') - 6);
    holder.Signal(SIGKILL);
    // A process ended by a signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(holder.Wait(std::chrono::seconds(30)), 128 + SIGKILL);
  }
  // The browser notices its pipe closing; on a busy machine that can take long, and
  // the browser's own end is not what this test is about.
  tmp.SignalProcesses(SIGKILL);
  EXPECT_TRUE(Eventually([&] { return tmp.LiveProcesses() == 0; }, std::chrono::minutes(1)));
  // Without this check the test would also pass if the profile had vanished together with its
  // process.
  ASSERT_TRUE(std::filesystem::exists(left));

  // A profile of this (running) process must survive the clean-up.
  auto mine = ProfileDir::Create();
  ASSERT_TRUE(mine) << mine.error().Message();
  EXPECT_FALSE(std::filesystem::exists(left)) << left;
  // The second call runs the clean-up while the first profile is still held by this process, which
  // is the case the next check is about.
  auto next = ProfileDir::Create();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_TRUE(std::filesystem::exists(mine->Path()));
  mine->Remove();
  next->Remove();
  EXPECT_THAT(tmp.Entries(), IsEmpty());
}

}  // namespace
}  // namespace korvane::browser
