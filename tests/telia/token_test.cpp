// The client's bearer tokens against a fake token endpoint: one fetch for many
// concurrent callers, refetch near expiry, the 401 refresh, a hanging endpoint,
// and what token errors may show.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/http.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/oauth2.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/odd_text.hpp"
#include "tests/support/poll.hpp"
#include "tests/telia/fake_telia.hpp"

namespace korvane::telia {
namespace {

using testing::FakeTokenEndpoint;
using testsupport::FakePeer;
using testsupport::FakeResponse;

const backend::BackendError& detailOf(const core::Error& err) {
  const auto* detail = err.As<backend::BackendError>();
  EXPECT_NE(detail, nullptr) << err.Message();
  static const backend::BackendError none;
  return detail != nullptr ? *detail : none;
}

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Closing each connection frees the fake's server thread at once, so many
    // concurrent calls do not queue behind kept-alive connections.
    nebi_.On("POST", std::string(kAF34Path),
             FakeResponse{200, testing::AF34Reply("P1"), "text/xml", {{"Connection", "close"}}});
  }
  std::unique_ptr<Client> newClient() { return NewClient(testing::TestSettings(nebi_.BaseURL(), tokens_.URL())); }

  FakePeer nebi_;
  FakeTokenEndpoint tokens_;
  core::Context ctx_ = core::Context::Background();
};

TEST_F(TokenTest, ConcurrentCallsShareOneFetch) {
  auto client = newClient();
  testing::GateGuard hold;
  tokens_.HoldOn(hold.gate);
  constexpr int kCalls = 32;
  std::atomic<int> started{0};
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&] {
      auto ctx = core::Context::Background();
      ++started;
      if (client->SearchByPointIDAF34(ctx, "P1")) {
        ++succeeded;
      }
    });
  }
  // Keep the first fetch open until every caller is on its way to the token.
  ASSERT_TRUE(testsupport::Eventually([&] { return started.load() == kCalls && tokens_.Fetches() == 1; }));
  hold.gate->Open();
  for (auto& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), kCalls);
  EXPECT_EQ(tokens_.Fetches(), 1);
  EXPECT_EQ(nebi_.Requests().size(), static_cast<std::size_t>(kCalls));
  for (const auto& r : nebi_.Requests()) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1");
  }
}

TEST_F(TokenTest, TokenNearExpiryIsFetchedAgain) {
  struct Case {
    int expires_in;
    int want_fetches;
    const char* want_second_bearer;
  } cases[] = {
      {3600, 1, "Bearer tok-1"},
      // Inside the 10-second margin: never used, every call fetches.
      {5, 2, "Bearer tok-2"},
      // No lifetime: never expires.
      {0, 1, "Bearer tok-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in);
    FakeTokenEndpoint tokens;
    tokens.SetExpiresIn(c.expires_in);
    nebi_.ClearRequests();
    auto client = NewClient(testing::TestSettings(nebi_.BaseURL(), tokens.URL()));
    ASSERT_TRUE(client->SearchByPointIDAF34(ctx_, "P1"));
    ASSERT_TRUE(client->SearchByPointIDAF34(ctx_, "P1"));
    EXPECT_EQ(tokens.Fetches(), c.want_fetches);
    ASSERT_EQ(nebi_.Requests().size(), 2u);
    EXPECT_EQ(nebi_.Requests()[1].Header("Authorization"), c.want_second_bearer);
    EXPECT_EQ(client->Tokens().IsValid(), c.expires_in != 5);
  }
}

TEST_F(TokenTest, UnauthorizedAnswerRefreshesOnceAndIsNotResent) {
  nebi_.On("POST", std::string(kAF34Path), FakeResponse{401, "expired", "text/plain"});
  auto client = newClient();
  auto got = client->SearchByPointIDAF34(ctx_, "P1");
  ASSERT_FALSE(got);
  const auto& err = detailOf(got.error());
  EXPECT_EQ(err.Code, backend::kCodeUnauthorized);
  EXPECT_EQ(err.Message, "authentication failed");
  EXPECT_FALSE(err.Err.has_value());
  EXPECT_EQ(tokens_.Fetches(), 2);
  EXPECT_EQ(nebi_.Requests().size(), 1u);

  // The next call uses the refreshed token.
  nebi_.On("POST", std::string(kAF34Path), FakeResponse{200, testing::AF34Reply("P1"), "text/xml"});
  ASSERT_TRUE(client->SearchByPointIDAF34(ctx_, "P1"));
  EXPECT_EQ(nebi_.Requests().back().Header("Authorization"), "Bearer tok-2");
  EXPECT_EQ(tokens_.Fetches(), 2);
}

TEST_F(TokenTest, FailedRefreshAfterUnauthorizedKeepsTheCause) {
  nebi_.On("POST", std::string(kAF34Path), FakeResponse{401, "", "text/plain"});
  auto client = newClient();
  ASSERT_TRUE(client->HealthCheck(ctx_));
  tokens_.Refuse(503, "down");
  auto got = client->SearchByPointIDAF34(ctx_, "P1");
  ASSERT_FALSE(got);
  const auto& err = detailOf(got.error());
  EXPECT_EQ(err.Code, backend::kCodeUnauthorized);
  EXPECT_EQ(err.Message, "token refresh failed");
  ASSERT_TRUE(err.Err.has_value());
  EXPECT_EQ(err.Err->Message(), "failed to refresh token: oauth2: cannot fetch token: HTTP 503: \"down\"");
  // The old token stays cached.
  EXPECT_TRUE(client->Tokens().IsValid());
}

TEST_F(TokenTest, HangingTokenEndpointFailsWithinTheClientTimeout) {
  auto settings = testing::TestSettings(nebi_.BaseURL(), tokens_.URL());
  settings.Timeout = std::chrono::milliseconds(300);
  auto client = NewClient(settings);
  testing::GateGuard hold;
  tokens_.HoldOn(hold.gate);
  // No deadline of our own: only the client's time-out can end the call.
  auto got = client->SearchByPointIDAF34(ctx_, "P1");
  ASSERT_FALSE(got);
  const auto& err = detailOf(got.error());
  EXPECT_EQ(err.Code, backend::kCodeUnauthorized);
  EXPECT_EQ(err.Message, "failed to get OAuth2 token");
  EXPECT_TRUE(got.error().Is(backend::kTimeout)) << got.error().Message();
  EXPECT_TRUE(nebi_.Requests().empty());
}

// A caller queued behind another task's hanging fetch leaves at its own deadline or
// cancellation, with its context's error, and the fetch it left still serves the
// others once it ends.
TEST_F(TokenTest, WaiterLeavesAHangingFetchWithItsContext) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool cancel;  // cancelled from another thread instead of running into a deadline
    const core::ErrorCode& want;
  } cases[] = {
      {"deadline", false, core::kDeadlineExceeded},
      {"cancel", true, core::kCanceled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTokenEndpoint tokens;
    // The client's own time-out (30 s) is far beyond what the waiter may take.
    auto client = NewClient(testing::TestSettings(nebi_.BaseURL(), tokens.URL()));
    testing::GateGuard hold;
    tokens.HoldOn(hold.gate);
    std::jthread fetcher([&] {
      auto background = core::Context::Background();
      EXPECT_TRUE(client->SearchByPointIDAF34(background, "P1"));
    });
    ASSERT_TRUE(testsupport::Eventually([&] { return tokens.Fetches() == 1; }));

    core::Context waiter =
        c.cancel ? core::Context::Background().WithCancel() : core::Context::Background().WithTimeout(1s);
    std::jthread canceller;
    if (c.cancel) {
      canceller = std::jthread([&] {
        static_cast<void>(waiter.WaitFor(500ms));
        waiter.Cancel();
      });
    }
    const auto started = std::chrono::steady_clock::now();
    auto got = client->SearchByPointIDAF34(waiter, "P1");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(c.want)) << got.error().Message();
    EXPECT_EQ(detailOf(got.error()).Code, backend::kCodeUnauthorized);
    // The point is "not the fetch's 30 s": the bound leaves room for a loaded machine.
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(tokens.Fetches(), 1);

    hold.gate->Open();
    fetcher.join();
    ASSERT_TRUE(client->SearchByPointIDAF34(ctx_, "P1"));
    EXPECT_EQ(tokens.Fetches(), 1);
  }
}

TEST_F(TokenTest, HealthCheckNeedsAToken) {
  auto client = newClient();
  EXPECT_TRUE(client->HealthCheck(ctx_));
  EXPECT_TRUE(client->HealthCheck(ctx_));
  EXPECT_EQ(tokens_.Fetches(), 1);

  FakeTokenEndpoint refusing;
  // A long reply, with the secret echoed far beyond the quoted part.
  refusing.Refuse(401,
                  R"({"error":"invalid_client","detail":")" + std::string(400, 'x') + testing::kClientSecret + "\"}");
  auto broken = NewClient(testing::TestSettings(nebi_.BaseURL(), refusing.URL()));
  auto health = broken->HealthCheck(ctx_);
  ASSERT_FALSE(health);
  const auto& err = detailOf(health.error());
  EXPECT_EQ(err.Code, backend::kCodeUnauthorized);
  EXPECT_EQ(err.Message, "token check failed");
  const std::string text = health.error().Message();
  EXPECT_NE(text.find("failed to get OAuth2 token: oauth2: cannot fetch token: HTTP 401: "), std::string::npos) << text;
  EXPECT_NE(text.find("invalid_client"), std::string::npos);
  EXPECT_EQ(text.find(testing::kClientSecret), std::string::npos) << text;
  EXPECT_LT(text.size(), 400u) << text;
}

TEST_F(TokenTest, TokenRequestCarriesTheClientCredentialsGrant) {
  auto client = newClient();
  ASSERT_TRUE(client->HealthCheck(ctx_));
  const auto requests = tokens_.Peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "grant_type=client_credentials&client_id=korvane-client&client_secret=s3cret-Value%21");
}

TEST_F(TokenTest, TokenRedirectIsNotFollowed) {
  FakePeer moved;
  moved.On("POST", "/token", FakeResponse{302, "", "text/plain", {{"Location", tokens_.URL()}}});
  auto client = NewClient(testing::TestSettings(nebi_.BaseURL(), moved.BaseURL() + "/token"));
  auto health = client->HealthCheck(ctx_);
  ASSERT_FALSE(health);
  EXPECT_NE(health.error().Message().find("cannot fetch token: HTTP 302"), std::string::npos)
      << health.error().Message();
  EXPECT_EQ(tokens_.Fetches(), 0);
}

TEST_F(TokenTest, ProxyCredentialsStayOutOfErrors) {
  auto settings = testing::TestSettings(nebi_.BaseURL(), tokens_.URL());
  // Nobody listens there.
  settings.ProxyURL = "http://proxyuser:proxy-pass-42@127.0.0.1:1";
  auto client = NewClient(settings);
  auto got = client->SearchByPointIDAF34(ctx_, "P1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().find("proxy-pass-42"), std::string::npos) << got.error().Message();
  EXPECT_EQ(got.error().Message().find(testing::kClientSecret), std::string::npos) << got.error().Message();
  EXPECT_EQ(tokens_.Fetches(), 0);
}

TEST_F(TokenTest, ExpiresInFollowsTheCachedToken) {
  auto client = newClient();
  EXPECT_EQ(client->Tokens().ExpiresIn(), std::chrono::nanoseconds::zero());
  EXPECT_FALSE(client->Tokens().IsValid());
  ASSERT_TRUE(client->HealthCheck(ctx_));
  EXPECT_GT(client->Tokens().ExpiresIn(), std::chrono::seconds(3500));
  EXPECT_LE(client->Tokens().ExpiresIn(), std::chrono::seconds(3600));
}

TEST(TokenAnswerTest, OddTextTable) {
  for (const auto& c : testsupport::OddTexts()) {
    SCOPED_TRACE(c.name);
    auto token = parseTokenAnswer(R"({"access_token":"tok","token_type":")" + c.json + R"("})",
                                  std::chrono::steady_clock::now());
    ASSERT_TRUE(token) << token.error().Message();
    EXPECT_EQ(token->TokenType, c.read);
  }
}

}  // namespace
}  // namespace korvane::telia
