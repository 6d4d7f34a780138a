// The availability callback: where it may go (the URL guard), how it is signed,
// and how it is posted and retried, against a loopback receiver that records what
// arrives.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/url_parts.hpp"
#include "internal/server/handlers/availability/callback_poster.hpp"
#include "internal/server/handlers/availability/callback_url_guard.hpp"
#include "tests/handlers/availability/callback_receiver.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/poll.hpp"

namespace korvane::handlers {
namespace {

using namespace std::chrono_literals;
using testsupport::FakePeer;
using testsupport::FakeResponse;
using testsupport::RecordedRequest;

// An HMAC-SHA256 computed here, apart from the code under test, in hex.
std::string expectedSignature(const std::string& body, const std::string& secret) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, &len);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += fmt::format("{:02x}", mac[i]);
  }
  return "sha256=" + hex;
}

FiberAvailabilityCallback samplePayload() {
  FiberAvailabilityCallback p;
  p.Ref = "q-<1>&";
  p.Confidence = std::string(kConfidenceAPITimeout);
  p.TeliaReference = "REF-1";
  p.DataQualityNotes = {std::string(kTimeoutNote)};
  return p;
}

// ---- The URL guard ----

struct GuardCase {
  std::string name;
  std::string url;
  bool development;
  bool refused;  // refused by the guard (kCallbackURLRefused)
};

TEST(CallbackURLGuardTest, RefusesWhatCouldReachTheServerOrTheMetadataService) {
  // Names resolve through a table, so the cases hold on any machine.
  const HostResolver resolve = [](const std::string& host) -> core::Result<std::vector<std::string>> {
    if (host == "receiver.internal") return std::vector<std::string>{"10.1.2.3"};
    if (host == "sneaky.example") return std::vector<std::string>{"127.0.0.1"};
    if (host == "mixed.example") return std::vector<std::string>{"192.0.2.10", "169.254.169.254"};
    return ResolveHostAddresses(host);
  };
  const std::vector<GuardCase> cases = {
      {"metadata address", "http://169.254.169.254/latest/meta-data", false, true},
      {"metadata address mapped into IPv6", "http://[::ffff:169.254.169.254]/", false, true},
      {"IPv6 link-local", "http://[fe80::1]/hook", false, true},
      {"IPv4 multicast", "http://224.0.0.1/hook", false, true},
      {"IPv6 multicast", "http://[ff02::1]/hook", false, true},
      {"unspecified IPv4", "http://0.0.0.0:8080/hook", false, true},
      {"unspecified IPv6", "http://[::]/hook", false, true},
      {"IPv6 metadata address", "http://[fd00:ec2::254]/", false, true},
      {"loopback", "http://127.0.0.1:9000/hook", false, true},
      {"IPv6 loopback", "http://[::1]:9000/hook", false, true},
      {"loopback mapped into IPv6", "http://[::ffff:127.0.0.1]/", false, true},
      {"a name resolving to loopback", "http://sneaky.example/hook", false, true},
      {"a name with one refused address among others", "https://mixed.example/hook", false, true},
      {"ftp", "ftp://receiver.internal/hook", false, true},
      {"file", "file:///etc/passwd", false, true},
      {"loopback in development mode", "http://127.0.0.1:9000/hook", true, false},
      {"IPv6 loopback in development mode", "http://[::1]:9000/hook", true, false},
      {"link-local even in development mode", "http://169.254.169.254/", true, true},
      {"private range", "http://receiver.internal:8443/hook?token=x", false, false},
      {"public address", "https://192.0.2.7/hook", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallbackURLGuard guard(c.development, resolve);
    auto target = guard.Check(c.url);
    if (c.refused) {
      ASSERT_FALSE(target.has_value());
      EXPECT_TRUE(target.error().Is(kCallbackURLRefused)) << target.error().Message();
    } else {
      EXPECT_TRUE(target.has_value()) << target.error().Message();
    }
  }
}

TEST(CallbackURLGuardTest, PinsANameToTheVettedAddressAndLeavesLiteralsAlone) {
  CallbackURLGuard guard(false, [](const std::string&) -> core::Result<std::vector<std::string>> {
    return std::vector<std::string>{"10.9.8.7", "10.9.8.6"};
  });
  auto named = guard.Check("https://receiver.internal/hook");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->host, "receiver.internal");
  EXPECT_EQ(named->port, 443);
  EXPECT_EQ(named->address, "10.9.8.7");

  auto literal = guard.Check("http://10.0.0.5:81/x");
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(literal->address, "");
}

TEST(CallbackURLGuardTest, UnreadableURLsAndUnknownHostsAreConnectionFailuresNotRefusals) {
  CallbackURLGuard guard(false, [](const std::string& host) -> core::Result<std::vector<std::string>> {
    return core::Fail(core::Errorf("resolve {}: not found", host));
  });
  for (const std::string url : {"not a url", "http://", "http://unknown.invalid/hook"}) {
    SCOPED_TRACE(url);
    auto target = guard.Check(url);
    ASSERT_FALSE(target.has_value());
    EXPECT_FALSE(target.error().Is(kCallbackURLRefused));
  }
}

TEST(CallbackURLGuardTest, LoggedURLsCarryNoUserInformationOrQuery) {
  EXPECT_EQ(backend::LoggableURL("https://user:secret@receiver.internal:8443/a/b?token=abc#frag"),
            "https://receiver.internal:8443/a/b");
  EXPECT_EQ(backend::LoggableURL("http://[::1]/x?k=v"), "http://[::1]:80/x");
  EXPECT_EQ(backend::LoggableURL("::::"), "<invalid URL>");
}

// ---- Signing and posting ----

TEST(SignWebhookBodyTest, IsHMACSHA256OfTheExactBytesOrEmptyWithoutSecret) {
  EXPECT_EQ(signWebhookBody("{\"a\":1}", ""), "");
  const std::string sig = signWebhookBody("{\"a\":1}", "s3cret");
  EXPECT_EQ(sig, expectedSignature("{\"a\":1}", "s3cret"));
  ASSERT_EQ(sig.size(), 7u + 64u);
  EXPECT_EQ(sig.find_first_not_of("0123456789abcdef", 7), std::string::npos);
}

TEST(EncodeCallbackBodyTest, IsCompactHTMLSafeAndInMemberOrder) {
  FiberAvailabilityCallback p = samplePayload();
  p.Zone = AvailZoneInfo{"Kista 4", "fixed_price", "P4", "2", "KST1", std::nullopt};
  p.TotalNRC = 1500;
  p.LocalQuote = Quote{"KST1", 1500.5, std::nullopt, 10, "INST-1", false};
  p.SellableQuote = Quote{"KST1", 1500.5, std::nullopt, 10, "INST-1", true};
  EXPECT_EQ(EncodeCallbackBody(p),
            "{\"ref\":\"q-\\u003c1\\u003e\\u0026\",\"provider\":\"telia_twf\",\"confidence\":\"api_timeout\","
            "\"fiber_available\":null,\"telia_reference\":\"REF-1\",\"data_quality_notes\":[\"Telia webhook timed "
            "out\"],\"zone\":{\"name\":\"Kista 4\",\"area_type\":\"fixed_price\",\"price_category\":\"P4\","
            "\"engangsniva\":\"2\",\"access_point_station\":\"KST1\"},\"total_nrc\":1500,\"local_quote\":{"
            "\"bside_node\":\"KST1\",\"total_nrc\":1500.5,\"delivery_days\":10,\"instance_id\":\"INST-1\"},"
            "\"sellable_quote\":{\"bside_node\":\"KST1\",\"total_nrc\":1500.5,\"delivery_days\":10,"
            "\"instance_id\":\"INST-1\",\"is_same_as_local\":true}}");
}

using Receiver = testing::CallbackReceiver;

CallbackPosterSettings devSettings(std::string secret, std::chrono::nanoseconds retry = 200ms) {
  CallbackPosterSettings s;
  s.secret = std::move(secret);
  s.retry_delay = retry;
  s.allow_loopback = true;
  s.http_timeout = 10s;
  return s;
}

TEST(CallbackPosterTest, SignedPostCarriesTheExactBytesItSigns) {
  testsupport::LogCapture logs;
  Receiver receiver({FakeResponse{200, "ok"}});
  CallbackPoster poster(devSettings("top-secret"));
  poster.postCallback(core::Context::Background(), receiver.URL() + "?token=abc", "q-1", samplePayload());

  const auto posts = receiver.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].body, EncodeCallbackBody(samplePayload()));
  EXPECT_EQ(posts[0].Header("X-Webhook-Signature"), expectedSignature(posts[0].body, "top-secret"));
  EXPECT_TRUE(logs.With("posting unsigned callback (KORVANE_WEBHOOK_SECRET empty)").empty());
}

TEST(CallbackPosterTest, UnsignedWithoutSecretAndSaysSo) {
  testsupport::LogCapture logs;
  Receiver receiver({FakeResponse{204, ""}});
  CallbackPoster poster(devSettings(""));
  poster.postCallback(core::Context::Background(), receiver.URL(), "q-1", samplePayload());
  const auto posts = receiver.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Header("X-Webhook-Signature"), "");
  const auto warned = logs.With("posting unsigned callback (KORVANE_WEBHOOK_SECRET empty)");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("\"ref\":\"q-1\""), std::string::npos);
}

TEST(CallbackPosterTest, AServerErrorIsPostedTwiceTheDelayApart) {
  testsupport::LogCapture logs;
  Receiver receiver({FakeResponse{503, ""}});
  CallbackPoster poster(devSettings("k", 300ms));
  poster.postCallback(core::Context::Background(), receiver.URL() + "?secret=1", "q-2", samplePayload());

  const auto arrivals = receiver.Arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_GE(arrivals[1] - arrivals[0], 300ms);
  const auto posts = receiver.Posts();
  EXPECT_EQ(posts[0].body, posts[1].body);
  EXPECT_EQ(posts[1].Header("X-Webhook-Signature"), expectedSignature(posts[1].body, "k"));
  const auto warned = logs.With("callback returned non-success status");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("\"status\":503"), std::string::npos);
  EXPECT_EQ(warned[0].find("secret=1"), std::string::npos);
}

TEST(CallbackPosterTest, AServerErrorThenSuccessLogsNothing) {
  testsupport::LogCapture logs;
  Receiver receiver({FakeResponse{500, ""}, FakeResponse{200, ""}});
  CallbackPoster poster(devSettings("k", 10ms));
  poster.postCallback(core::Context::Background(), receiver.URL(), "q-2", samplePayload());
  EXPECT_EQ(receiver.Arrivals().size(), 2u);
  EXPECT_TRUE(logs.With("callback returned non-success status").empty());
}

TEST(CallbackPosterTest, AClientErrorIsPostedOnceAndLogged) {
  testsupport::LogCapture logs;
  Receiver receiver({FakeResponse{404, ""}});
  CallbackPoster poster(devSettings("k", 10ms));
  poster.postCallback(core::Context::Background(), receiver.URL(), "q-3", samplePayload());
  EXPECT_EQ(receiver.Arrivals().size(), 1u);
  const auto warned = logs.With("callback returned non-success status");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("\"status\":404"), std::string::npos);
}

TEST(CallbackPosterTest, AnUnusableURLFailsBothAttemptsAndIsLoggedOnce) {
  testsupport::LogCapture logs;
  CallbackPoster poster(devSettings("k", 10ms));
  // A port nothing listens on: the connection is refused, twice.
  poster.postCallback(core::Context::Background(), "http://127.0.0.1:1/hook?token=abc", "q-4", samplePayload());
  poster.postCallback(core::Context::Background(), "not a url", "q-5", samplePayload());
  const auto failed = logs.With("callback POST failed twice");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_NE(failed[0].find("\"callback_url\":\"http://127.0.0.1:1/hook\""), std::string::npos);
  EXPECT_EQ(failed[0].find("token=abc"), std::string::npos);
}

TEST(CallbackPosterTest, ARefusedURLIsNeverSentNorRetried) {
  testsupport::LogCapture logs;
  CallbackPosterSettings s = devSettings("k", 1h);  // a retry would hang the test
  s.allow_loopback = false;
  CallbackPoster poster(s);
  Receiver receiver({FakeResponse{200, ""}});
  poster.postCallback(core::Context::Background(), receiver.URL(), "q-6", samplePayload());
  EXPECT_TRUE(receiver.Posts().empty());
  const auto refused = logs.With("callback URL refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("\"level\":\"error\""), std::string::npos);
  EXPECT_NE(refused[0].find("loopback"), std::string::npos);
  EXPECT_TRUE(logs.With("callback POST failed twice").empty());
}

TEST(CallbackPosterTest, ARedirectIsFollowedOnlyToAVettedTarget) {
  testsupport::LogCapture logs;
  Receiver receiver({FakeResponse{200, ""}});
  receiver.Peer().On("POST", "/moved", FakeResponse{307, "", "text/plain", {{"Location", "/hook"}}});
  receiver.Peer().On("POST", "/to-metadata",
                     FakeResponse{307, "", "text/plain", {{"Location", "http://169.254.169.254/latest/meta-data"}}});
  CallbackPoster poster(devSettings("k", 1h));
  const std::string base = receiver.Peer().BaseURL();

  poster.postCallback(core::Context::Background(), base + "/moved", "q-7", samplePayload());
  EXPECT_EQ(receiver.Arrivals().size(), 1u);  // reached /hook with the body

  poster.postCallback(core::Context::Background(), base + "/to-metadata", "q-8", samplePayload());
  const auto refused = logs.With("callback URL refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("link-local"), std::string::npos);
  EXPECT_EQ(receiver.Arrivals().size(), 1u);
}

TEST(CallbackPosterTest, ConnectsToTheAddressTheGuardVetted) {
  // The name exists only in the guard's resolver: the post can arrive only when
  // the transfer connects to the vetted address instead of resolving again.
  Receiver receiver({FakeResponse{200, ""}});
  CallbackPoster poster(devSettings("k", 1h), [](const std::string& host) -> core::Result<std::vector<std::string>> {
    if (host == "callbacks.korvane.invalid") return std::vector<std::string>{"127.0.0.1"};
    return core::Fail(core::Error("unknown host"));
  });
  poster.postCallback(core::Context::Background(),
                      fmt::format("http://callbacks.korvane.invalid:{}/hook", receiver.Peer().Port()), "q-9",
                      samplePayload());
  const auto posts = receiver.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Header("Host"), fmt::format("callbacks.korvane.invalid:{}", receiver.Peer().Port()));
}

TEST(CallbackPosterTest, ACancelledContextEndsTheRetryPauseAndLogsNothing) {
  testsupport::LogCapture logs;
  Receiver receiver({FakeResponse{503, ""}});
  CallbackPoster poster(devSettings("k", 1h));
  core::Context ctx = core::Context::Background().WithCancel();
  std::thread canceller([&] {
    testsupport::Eventually([&] { return receiver.Arrivals().size() == 1; });
    ctx.Cancel();
  });
  poster.postCallback(ctx, receiver.URL(), "q-10", samplePayload());
  canceller.join();
  EXPECT_EQ(receiver.Arrivals().size(), 1u);
  EXPECT_TRUE(logs.With("callback returned non-success status").empty());
}

}  // namespace
}  // namespace korvane::handlers
