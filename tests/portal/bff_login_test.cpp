// The portal login end to end: a real headless Chromium against a fake portal and a
// fake identity provider on two loopback hosts (and a fake proxy), with the waits
// shortened. After every case no browser process and no profile may be left.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/browser/connection.hpp"
#include "internal/logging/logging.hpp"
#include "internal/portal/bff_login.hpp"
#include "tests/browser/private_tmpdir.hpp"
#include "tests/portal/fake_portal.hpp"
#include "tests/portal/fake_proxy.hpp"
#include "tests/support/poll.hpp"

namespace korvane::telia {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::FakePortal;
using testsupport::kPortalPassword;
using testsupport::kPortalUser;

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class BFFLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::Get().SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }

  void TearDown() override {
    logging::Get().SetOutput(nullptr);
    EXPECT_TRUE(testsupport::Eventually([&] { return tmp_.LiveProcesses() == 0; })) << "browser processes left";
    EXPECT_THAT(tmp_.Entries(), IsEmpty()) << "browser profile left";
  }

  core::Result<std::vector<browser::Cookie>> login(const BFFLoginSetup& setup, core::Context& ctx) {
    return LoginBFFWith(ctx, BFFAuthConfig{kPortalUser, kPortalPassword, true, ""}, setup);
  }
  core::Result<std::vector<browser::Cookie>> login(const BFFLoginSetup& setup) {
    auto ctx = core::Context::Background();
    return login(setup, ctx);
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  testsupport::PrivateTmpDir tmp_;
  ScopedEnv no_proxy_{"HTTPS_PROXY", std::nullopt};
  ScopedEnv no_debug_{"BFF_DEBUG_CHROME", std::nullopt};
  FakePortal fake_;

  std::mutex mu_;
  std::vector<std::string> lines_;
};

int requestsTo(const testsupport::FakePeer& peer, const std::string& method, const std::string& path) {
  int n = 0;
  for (const auto& r : peer.Requests()) {
    if (r.method == method && r.path == path) ++n;
  }
  return n;
}

TEST_F(BFFLoginTest, LogsInThroughTheVisibleButtonAndReturnsThePortalCookies) {
  auto cookies = login(fake_.Setup());
  ASSERT_TRUE(cookies) << cookies.error().Message();

  EXPECT_THAT(*cookies, Contains(browser::Cookie{"PORTALSESSION", "session-123", "localhost", "/", false}));
  // The consent button was clicked: its cookie is there too.
  EXPECT_THAT(*cookies, Contains(browser::Cookie{"consent", "yes", "localhost", "/", false}));
  EXPECT_EQ(requestsTo(fake_.portal, "GET", "/wrong-button"), 0) << "the hidden duplicate was clicked";

  // The credentials arrived as typed, "å" and "&" included.
  auto logins = fake_.idp.Requests();
  std::erase_if(logins, [](const auto& r) { return r.path != "/login"; });
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].params.find("username")->second, kPortalUser);
  EXPECT_EQ(logins[0].params.find("password")->second, kPortalPassword);

  const auto lines = logLines();
  const auto joined = fmt::format("{}", fmt::join(lines, ""));
  EXPECT_THAT(joined, HasSubstr(R"("message":"BFF login: navigating to localhost","step":"navigate")"));
  EXPECT_THAT(joined, HasSubstr(R"("message":"BFF login: clicking 'Logga in'")"));
  EXPECT_THAT(joined, HasSubstr(R"("message":"BFF login: on IDP")"));
  EXPECT_THAT(joined, HasSubstr(R"("message":"BFF login: on IDP page, filling credentials","step":"idp_form")"));
  EXPECT_THAT(joined, HasSubstr(R"("message":"BFF login: awaiting dashboard redirect","step":"await_dashboard")"));
  EXPECT_THAT(joined, HasSubstr(fmt::format(R"("cookie_count":{},"level":"info","message":"BFF login: completed")",
                                            cookies->size())));
  // Logged addresses stop at the path: the state and the code stay out.
  EXPECT_THAT(joined, AllOf(Not(HasSubstr("one-time")), Not(HasSubstr(kPortalPassword))));
}

TEST_F(BFFLoginTest, FailuresNameTheirStep) {
  const std::string portal = fake_.PortalURL();
  struct Case {
    std::string name;
    std::string home;
    std::string want;
  };
  const Case cases[] = {
      {"no login button", R"(<button>Godkänn</button><p>Välkommen</p>)",
       "BFF login: could not find a visible 'Logga in' button on \"" + portal +
           "/\" — Telia may have changed the homepage/interstitial selectors"},
      {"never reaches the identity provider", R"(<button onclick="void 0">Logga in</button>)",
       "BFF login: after two 'Logga in' clicks, current URL is \"" + portal + "/\" (expected redirect to 127.0.0.1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetHome(c.home);
    auto cookies = login(fake_.Setup());
    ASSERT_FALSE(cookies);
    EXPECT_EQ(cookies.error().Message(), c.want);
    EXPECT_EQ(tmp_.Entries().size(), 0u);
  }
}

TEST_F(BFFLoginTest, AnInterstitialNeedingASecondClickStillLeadsIn) {
  fake_.SetHome(R"(<button onclick="location.href='/interstitial'">Logga in</button>)");
  fake_.portal.On(
      "GET", "/interstitial",
      testsupport::HTMLPage("<button onclick=\"location.href='" + fake_.IDPURL() + "/authorize'\">Logga in</button>"));
  // The second click needs the interstitial loaded: give it the shipped pause, which a
  // busy machine needs more than the fixture's short one.
  auto setup = fake_.Setup();
  setup.between_login_clicks = BFFLoginSetup{}.between_login_clicks;
  auto cookies = login(setup);
  ASSERT_TRUE(cookies) << cookies.error().Message();
  EXPECT_EQ(requestsTo(fake_.portal, "GET", "/interstitial"), 1);
}

TEST_F(BFFLoginTest, RejectedCredentialsNeverReachTheDashboard) {
  auto setup = fake_.Setup();
  setup.dashboard_wait = std::chrono::milliseconds(1500);
  auto ctx = core::Context::Background();
  auto cookies = LoginBFFWith(ctx, BFFAuthConfig{kPortalUser, "wrong", true, ""}, setup);
  ASSERT_FALSE(cookies);
  EXPECT_EQ(cookies.error().Message(), "BFF login: did not reach " + fake_.PortalURL() + "/dashboard (last URL \"" +
                                           fake_.IDPURL() + "/login\"): timeout waiting for URL prefix \"" +
                                           fake_.PortalURL() + "/dashboard\"");
  EXPECT_EQ(requestsTo(fake_.portal, "GET", "/dashboard"), 0);
}

TEST_F(BFFLoginTest, CredentialsAreTypedOnlyOnTheIdentityProvidersHost) {
  // A portal page whose address carries the identity provider's host in its query,
  // with a form like the identity provider's.
  fake_.SetHome("<button onclick=\"location.href='/form?next=127.0.0.1'\">Logga in</button>");
  fake_.portal.On("GET", "/form",
                  testsupport::HTMLPage("<button>Logga in</button>" + testsupport::StandardLoginForm()));
  auto cookies = login(fake_.Setup());
  ASSERT_FALSE(cookies);
  EXPECT_THAT(cookies.error().Message(), HasSubstr("after two 'Logga in' clicks"));

  // The real identity provider, but over plain http where https is required.
  fake_.SetHome(testsupport::StandardHome());
  auto setup = fake_.Setup();
  setup.idp_https_only = true;
  cookies = login(setup);
  ASSERT_FALSE(cookies);
  EXPECT_THAT(cookies.error().Message(), HasSubstr("'Logga in'"));

  EXPECT_EQ(requestsTo(fake_.portal, "POST", "/login"), 0);
  EXPECT_EQ(requestsTo(fake_.idp, "POST", "/login"), 0);
}

TEST_F(BFFLoginTest, TheCallerCancellingMidLoginEndsItAtOnce) {
  // The form never becomes visible: the login waits on the identity provider's page.
  fake_.SetLoginForm(R"(<div style="display:none">)" + testsupport::StandardLoginForm() + "</div>");
  auto ctx = core::Context::Background().WithCancel();
  std::atomic<std::chrono::steady_clock::time_point> cancelled{};
  std::thread canceller([&] {
    // A busy machine may take long to start the browser: wait for the stuck step
    // as long as the login itself may take.
    testsupport::Eventually(
        [&] {
          const auto lines = logLines();
          return std::any_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("filling credentials") != std::string::npos; });
        },
        std::chrono::minutes(2));
    cancelled = std::chrono::steady_clock::now();
    ctx.Cancel();
  });
  auto cookies = login(fake_.Setup(), ctx);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(cookies);
  EXPECT_TRUE(cookies.error().Is(core::kCanceled)) << cookies.error().Message();
  EXPECT_THAT(cookies.error().Message(), HasSubstr("BFF login: IDP form #username not visible (current URL"));
  EXPECT_LT(ended - cancelled.load(), std::chrono::seconds(30));
}

TEST_F(BFFLoginTest, TheLoginBoundEndsAStuckStepWithTheDeadline) {
  fake_.SetLoginForm(R"(<div style="display:none">)" + testsupport::StandardLoginForm() + "</div>");
  auto setup = fake_.Setup();
  // Long enough for a busy machine to start the browser and reach the stuck step
  // before the bound, which covers the start too, ends it.
  setup.limit = std::chrono::seconds(120);
  auto cookies = login(setup);
  ASSERT_FALSE(cookies);
  EXPECT_TRUE(cookies.error().Is(core::kDeadlineExceeded)) << cookies.error().Message();
  EXPECT_THAT(cookies.error().Message(), HasSubstr("context deadline exceeded — Telia may have changed IDP selectors"));
}

// The bound holds for the whole call, the browser's close included: an identity
// provider's page that navigates in a loop keeps the login waiting for its form
// until the bound, and the call still returns, its browser gone and its profile
// deleted, before the limit.
TEST_F(BFFLoginTest, TheLoginBoundCountsTheBrowsersClose) {
  fake_.SetLoginForm("<script>setTimeout(() => location.reload(), 20)</script>");
  auto setup = fake_.Setup();
  setup.limit = std::chrono::seconds(12);
  const auto started = std::chrono::steady_clock::now();
  auto cookies = login(setup);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(cookies);
  EXPECT_TRUE(cookies.error().Is(core::kDeadlineExceeded)) << cookies.error().Message();
  EXPECT_LT(took, setup.limit);
  // TearDown checks that no browser process and no profile is left.
}

TEST_F(BFFLoginTest, AProxyWithCredentialsGetsThemAndNoSiteDoes) {
  const std::string user = "proxy-user";
  const std::string password = "proxy:p@ss";
  testsupport::FakeProxy proxy(user, password);
  ScopedEnv env("HTTPS_PROXY", "http://proxy-user:proxy%3Ap%40ss@127.0.0.1:" + std::to_string(proxy.Port()) + "/");
  // The identity provider's page loads a frame that answers 401 with a basic challenge.
  fake_.SetLoginForm(testsupport::StandardLoginForm() + R"(<iframe src="/protected"></iframe>)");
  fake_.idp.On("GET", "/protected", [](const testsupport::RecordedRequest&) {
    return testsupport::FakeResponse{401, "no", "text/plain", {{"WWW-Authenticate", "Basic realm=\"idp\""}}};
  });

  auto cookies = login(fake_.Setup());
  ASSERT_TRUE(cookies) << cookies.error().Message();
  EXPECT_GT(proxy.Challenges(), 0);
  // Every request the fakes saw came through the proxy.
  EXPECT_EQ(static_cast<std::size_t>(proxy.Forwarded()), fake_.portal.Requests().size() + fake_.idp.Requests().size());
  EXPECT_GT(requestsTo(fake_.idp, "GET", "/protected"), 0);
  for (const auto& r : fake_.idp.Requests()) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.Header("Authorization"), "");
    EXPECT_EQ(r.Header("Proxy-Authorization"), "");
  }
}

// A browser that never answers while starting: the login's own bound ends it, even
// for a caller whose context has no deadline (here: cancelled only by a watchdog).
TEST_F(BFFLoginTest, TheLoginBoundCoversABrowserThatHangsWhileStarting) {
  const std::string script = fmt::format("/tmp/korvane-hanging-browser-{}.sh", ::getpid());
  { std::ofstream(script) << "#!/bin/sh\nexec sleep 600\n"; }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto setup = fake_.Setup();
  setup.browser_executable = script;
  setup.limit = std::chrono::seconds(2);
  auto ctx = core::Context::Background().WithCancel();
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    testsupport::Eventually([&] { return done.load(); }, std::chrono::minutes(3));
    ctx.Cancel();
  });
  auto cookies = login(setup, ctx);
  done = true;
  watchdog.join();
  std::filesystem::remove(script);
  ASSERT_FALSE(cookies);
  EXPECT_TRUE(cookies.error().Is(core::kDeadlineExceeded)) << cookies.error().Message();
  EXPECT_THAT(cookies.error().Message(), ::testing::StartsWith("BFF login: start browser: "));
}

// Chromium dies after the portal's page was served: the error says the browser
// connection closed, not that Telia changed its pages.
TEST_F(BFFLoginTest, ABrowserThatDiesMidLoginIsNamedAsSuch) {
  auto setup = fake_.Setup();
  // Long enough for the test to end the browser while the login waits on the page.
  setup.settle_after_load = std::chrono::seconds(5);
  std::thread killer([&] {
    testsupport::Eventually([&] { return requestsTo(fake_.portal, "GET", "/") > 0; }, std::chrono::minutes(2));
    tmp_.SignalProcesses(SIGKILL);
  });
  auto cookies = login(setup);
  killer.join();
  ASSERT_FALSE(cookies);
  EXPECT_TRUE(cookies.error().Is(browser::kBrowserClosed)) << cookies.error().Message();
  EXPECT_THAT(cookies.error().Message(), HasSubstr("browser connection closed"));
  EXPECT_THAT(cookies.error().Message(), Not(HasSubstr("Telia may have changed")));
}

// A TMPDIR far deeper than the browser's socket path allows below it.
TEST_F(BFFLoginTest, LogsInUnderADeepTMPDIR) {
  const std::filesystem::path deep = std::filesystem::path(tmp_.Path()) / std::string(70, 'd');
  ASSERT_TRUE(std::filesystem::create_directory(deep));
  {
    ScopedEnv tmpdir("TMPDIR", deep.string());
    auto cookies = login(fake_.Setup());
    ASSERT_TRUE(cookies) << cookies.error().Message();
    EXPECT_THAT(*cookies, Contains(browser::Cookie{"PORTALSESSION", "session-123", "localhost", "/", false}));
  }
  EXPECT_TRUE(std::filesystem::is_empty(deep));
  std::filesystem::remove(deep);
}

}  // namespace
}  // namespace korvane::telia
