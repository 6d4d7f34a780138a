// middleware's portal session against the fake portal API: one login for concurrent
// first uses, re-login that replaces the cookies (or keeps them when it fails), and
// which errors count as a refused session.

#include "internal/portal/bff_session.hpp"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/portal/bff_search.hpp"
#include "internal/portal/bff_session_file.hpp"
#include "tests/portal/fake_portal_api.hpp"
#include "tests/support/poll.hpp"

namespace korvane::telia {
namespace {

namespace fs = std::filesystem;
using testsupport::FakePortalAPI;
using testsupport::FakeResponse;
using testsupport::HitsBody;
using testsupport::kAccessesPath;
using testsupport::kSearchPath;

constexpr char kSessionHit[] =
    R"({"streetName":"Storgatan","streetNumber":"1","city":"Umeå","postNumber":"90325","pointId":"P1"})";

class BFFSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "korvane-bffsession-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    api_.On("POST", kSearchPath, FakeResponse{200, HitsBody({{kSessionHit}})});
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string sessionFile() const { return (dir_ / "session.json").string(); }
  std::unique_ptr<BFFSession> newSession(bool with_file = true) {
    return std::make_unique<BFFSession>(BFFAuthConfig{"user", "pass", true, with_file ? sessionFile() : ""},
                                        BFFPortal{api_.BaseURL(), api_.Login()});
  }

  // Searches with the client; its error text, or "" on success.
  static std::string search(const BFFClient& client) {
    auto ctx = core::Context::Background();
    auto hits = client.SearchAddresses(ctx, {{"Storgatan", "1", "", "Umeå"}});
    return hits ? "" : hits.error().Message();
  }

  // The session cookie of the last request the fake portal received.
  std::string lastCookie() const {
    auto reqs = api_.peer.Requests();
    return reqs.empty() ? "" : reqs.back().Header("Cookie");
  }

  fs::path dir_;
  FakePortalAPI api_;
};

TEST_F(BFFSessionTest, ConcurrentFirstUsesShareOneLogin) {
  auto session = newSession(false);
  std::atomic<bool> login_entered{false};
  std::atomic<bool> second_started{false};
  // The first login waits until the second caller is on its way, so that it
  // arrives while the session still has no cookies.
  api_.OnLogin([&] {
    login_entered = true;
    testsupport::Eventually([&] { return second_started.load(); }, std::chrono::seconds(5));
  });

  std::string err1, err2;
  std::jthread first([&] {
    auto ctx = core::Context::Background();
    auto c = session->Client(ctx);
    err1 = c ? search(*c) : c.error().Message();
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return login_entered.load(); }));
  std::jthread second([&] {
    second_started = true;
    auto ctx = core::Context::Background();
    auto c = session->Client(ctx);
    err2 = c ? search(*c) : c.error().Message();
  });
  first.join();
  second.join();
  EXPECT_EQ(err1, "");
  EXPECT_EQ(err2, "");
  EXPECT_EQ(api_.Logins(), 1);
  for (const auto& r : api_.RequestsTo(kSearchPath)) EXPECT_EQ(r.Header("Cookie"), "session=tok-1");
}

TEST_F(BFFSessionTest, ReauthReplacesTheCookiesAndOldClientsKeepTheirs) {
  auto session = newSession();
  auto ctx = core::Context::Background();
  auto before = session->Client(ctx);
  ASSERT_TRUE(before);
  EXPECT_EQ(search(*before), "");
  EXPECT_EQ(lastCookie(), "session=tok-1");

  // A cancelled request does not stop the re-login.
  auto cancelled = ctx.WithCancel();
  cancelled.Cancel();
  auto after = session->Reauth(cancelled);
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(api_.Logins(), 2);
  EXPECT_EQ(search(*after), "");
  EXPECT_EQ(lastCookie(), "session=tok-2");
  EXPECT_EQ(search(*before), "");
  EXPECT_EQ(lastCookie(), "session=tok-1");

  // Later clients use the new cookies without another login, and the file holds them.
  auto later = session->Client(ctx);
  ASSERT_TRUE(later);
  EXPECT_EQ(search(*later), "");
  EXPECT_EQ(lastCookie(), "session=tok-2");
  EXPECT_EQ(api_.Logins(), 2);
  auto saved = LoadBFFSession(sessionFile());
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(**saved, api_.CookiesOf(2));
}

TEST_F(BFFSessionTest, AFailedReauthKeepsTheOldCookiesAndRemovesTheFile) {
  auto session = newSession();
  auto ctx = core::Context::Background();
  ASSERT_TRUE(session->Client(ctx));
  ASSERT_TRUE(fs::exists(sessionFile()));

  api_.FailLogins(true);
  auto failed = session->Reauth(ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "BFF login navigate: page load error net::ERR_FAILED");
  EXPECT_FALSE(fs::exists(sessionFile()));

  auto client = session->Client(ctx);
  ASSERT_TRUE(client);
  EXPECT_EQ(search(*client), "");
  EXPECT_EQ(lastCookie(), "session=tok-1");
}

TEST_F(BFFSessionTest, AFailedFirstLoginIsTriedAgainOnTheNextUse) {
  auto session = newSession(false);
  auto ctx = core::Context::Background();
  api_.FailLogins(true);
  auto failed = session->Client(ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "BFF login navigate: page load error net::ERR_FAILED");

  api_.FailLogins(false);
  auto client = session->Client(ctx);
  ASSERT_TRUE(client);
  EXPECT_EQ(search(*client), "");
  EXPECT_EQ(api_.Logins(), 2);
}

TEST_F(BFFSessionTest, ASessionStartsFromAValidFileWithoutLoggingIn) {
  ASSERT_TRUE(SaveBFFSession(sessionFile(), api_.CookiesOf(7)));
  api_.AcceptOnly({FakePortalAPI::Token(7)});
  auto session = newSession();
  auto ctx = core::Context::Background();
  auto client = session->Client(ctx);
  ASSERT_TRUE(client);
  EXPECT_EQ(search(*client), "");
  EXPECT_EQ(api_.Logins(), 0);
}

TEST_F(BFFSessionTest, IsBFFAuthErrorReadsTheReplyStatus) {
  auto session = newSession(false);
  auto ctx = core::Context::Background();
  auto client = session->Client(ctx);
  ASSERT_TRUE(client);
  const BFFAddressHit hit{"Storgatan", "1", "", "Umeå", "90325", {"P1"}};

  struct Case {
    const char* name;
    int status;
    std::string body;
    bool search;  // the address search, else the product accesses
    bool want;
  } cases[] = {
      {"search 401", 401, "", true, true},
      {"accesses 403", 403, "", false, true},
      {"accesses 500", 500, "", false, false},
      {"search 404 not found", 404, R"({"message":"no such address","errors":["address.not.found"]})", true, false},
      {"search 502 whose body names a 401", 502, "upstream said status 401", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.search) {
      api_.On("POST", kSearchPath, FakeResponse{c.status, c.body});
      auto hits = client->SearchAddresses(ctx, {{"Storgatan", "1", "", "Umeå"}});
      ASSERT_FALSE(hits);
      EXPECT_EQ(IsBFFAuthError(hits.error()), c.want);
      EXPECT_EQ(IsBFFAuthError(core::Wrap(hits.error(), "bff: address search")), c.want);
    } else {
      api_.On("GET", kAccessesPath, FakeResponse{c.status, c.body});
      auto accs = client->GetProductAccesses(ctx, hit);
      ASSERT_FALSE(accs);
      EXPECT_EQ(IsBFFAuthError(accs.error()), c.want);
    }
  }
  EXPECT_FALSE(IsBFFAuthError(core::Error("login failed")));
}

// A login that takes until its context ends, as a browser on a portal that never
// answers does.
struct HangingLogin {
  std::atomic<int> entered{0};
  BFFLoginFunc func() {
    return [this](core::Context& ctx, const BFFAuthConfig&) -> core::Result<std::vector<browser::Cookie>> {
      ++entered;
      static_cast<void>(ctx.WaitFor(std::chrono::hours(1)));
      return core::Fail(ctx.Err().value_or(core::Error("login ended without its context")));
    };
  }
};

// A login under way holds the session's other users only as long as their own
// contexts allow: each leaves at its deadline or cancellation with its context's
// error, and Stop (shutdown) ends the login itself.
TEST_F(BFFSessionTest, WaitsForALoginEndWithTheWaitersContextAndStopEndsTheLogin) {
  using namespace std::chrono_literals;
  HangingLogin login;
  BFFSession session(BFFAuthConfig{"user", "pass", true, ""}, BFFPortal{api_.BaseURL(), login.func()});
  BFFSearchOutcome first;
  std::jthread searching([&] {
    auto ctx = core::Context::Background();
    first = session.SearchAndFetch(ctx, BFFSearchInput{"Storgatan", "1", "", "Umeå"});
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return login.entered.load() == 1; }));

  struct Case {
    const char* name;
    bool reauth;
  } cases[] = {{"client", false}, {"reauth", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = core::Context::Background().WithTimeout(1s);
    const auto started = std::chrono::steady_clock::now();
    auto got = c.reauth ? session.Reauth(ctx) : session.Client(ctx);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(core::kDeadlineExceeded)) << got.error().Message();
    // The point is "not the login's 90 s or more": room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  }
  EXPECT_EQ(login.entered.load(), 1);

  session.Stop();
  searching.join();
  ASSERT_TRUE(first.error.has_value());
  EXPECT_TRUE(first.error->Is(core::kCanceled)) << first.error->Message();
  // Later searches end at once.
  auto ctx = core::Context::Background();
  auto later = session.SearchAndFetch(ctx, BFFSearchInput{"Storgatan", "1", "", "Umeå"});
  ASSERT_TRUE(later.error.has_value());
  EXPECT_TRUE(later.error->Is(core::kCanceled)) << later.error->Message();
}

// A forced re-login is not ended by its caller's cancellation, but it ends by the
// caller's deadline, so that the caller can still answer.
TEST_F(BFFSessionTest, AReloginEndsByItsCallersDeadline) {
  using namespace std::chrono_literals;
  HangingLogin login;
  BFFSession session(BFFAuthConfig{"user", "pass", true, ""}, BFFPortal{api_.BaseURL(), login.func()});
  auto ctx = core::Context::Background().WithTimeout(500ms);
  const auto started = std::chrono::steady_clock::now();
  auto got = session.Reauth(ctx);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(core::kDeadlineExceeded)) << got.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(login.entered.load(), 1);
}

}  // namespace
}  // namespace korvane::telia
