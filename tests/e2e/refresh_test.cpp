// An availability request that asks for a live confirmation: the Ability request
// goes to Telia, which answers "pending"; the priced reply comes later through the
// webhook, wakes the waiting refresh, and the outcome is posted, signed, to the
// caller's callback URL.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "tests/e2e/e2e_support.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::e2e {
namespace {

using nlohmann::json;
using server::testing::FreePort;
using namespace std::chrono_literals;

constexpr const char* kSecret = "callback-signing-secret";

std::string hmacSHA256Hex(const std::string& key, const std::string& body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
       body.size(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearTables();
    testsupport::ExecSQL(TWFSeed());
  }
  void TearDown() override { ClearTables(); }
  FakeSuppliers suppliers_;
};

TEST_F(RefreshTest, AbilityReplyThroughTheWebhookEndsInASignedCallback) {
  // Telia acknowledges the request as pending under the reference its later
  // priced reply carries.
  suppliers_.SetAbilityReply(ReplaceAll(TeliaTestData("ability_pending.xml"), "ACK-4711", "Q-778899"));
  auto running = Start(Environment(FreePort(), suppliers_, {{"KORVANE_WEBHOOK_SECRET", kSecret}}));
  ASSERT_TRUE(running);
  RawConnection c = running->Connect(10);

  const std::string callback_url = suppliers_.CallbackReceiver().BaseURL() + "/callback";
  json request =
      json::parse(R"({"queries":[{"type":"address","value":"Storgatan 12","city":"Lund","postal_code":"22222",
    "lat":55.7,"lon":13.19,"ref":"addr-1"}],"refresh":true,"max_age_hours":0})");
  request["callback_url"] = callback_url;
  auto res = c.Do("POST", "/api/v1/pricing/availability", KeyHeader(), request.dump());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const json results = JSONBody(*res)["data"]["results"];
  ASSERT_EQ(results.size(), 1u) << res->body;
  const json* twf = nullptr;
  for (const auto& p : results[0]["providers"]) {
    if (p["provider"] == "telia_twf") twf = &p;
  }
  ASSERT_TRUE(twf) << res->body;
  EXPECT_EQ((*twf)["live_confirmation"]["status"], "queued") << res->body;

  // The refresh has sent its request and recorded the pending quote.
  ASSERT_TRUE(testsupport::Eventually(
      [] {
        return testsupport::QueryRows("SELECT count(*) FROM telia_ability_quotes WHERE reference = 'Q-778899'")[0][0] ==
               "1";
      },
      60s))
      << running->process->Output();
  ASSERT_EQ(suppliers_.TeliaDocuments("BTA:AbilityRequest").size(), 1u);
  EXPECT_TRUE(suppliers_.CallbackReceiver().Requests().empty());

  // Telia's priced reply, through the forwarder.
  auto acked = c.Do("POST", "/api/v1/webhooks/telia",
                    std::string("X-Webhook-Token: ") + kWebhookToken + "\r\nContent-Type: text/xml\r\n",
                    TeliaTestData("ability_priced.xml"));
  ASSERT_TRUE(acked);
  EXPECT_EQ(acked->status, 200) << acked->body;

  ASSERT_TRUE(testsupport::Eventually([&] { return !suppliers_.CallbackReceiver().Requests().empty(); }, 60s))
      << running->process->Output();
  const auto posts = suppliers_.CallbackReceiver().Requests();
  ASSERT_EQ(posts.size(), 1u);
  const auto& post = posts[0];
  EXPECT_EQ(post.path, "/callback");
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  EXPECT_EQ(post.Header("X-Webhook-Signature"), "sha256=" + hmacSHA256Hex(kSecret, post.body));
  const json body = json::parse(post.body);
  EXPECT_EQ(body["ref"], "addr-1");
  EXPECT_EQ(body["provider"], "telia_twf");
  EXPECT_EQ(body["confidence"], "api_confirmed") << post.body;
  EXPECT_EQ(body["fiber_available"], true);
  EXPECT_EQ(body["telia_reference"], "Q-778899");
  EXPECT_EQ(body["total_nrc"], 12500.5);
  EXPECT_EQ(body["total_mrc"], 399);
  EXPECT_EQ(body["local_quote"]["bside_node"], "POP");
  // POP has presence itself: the sellable quote is the local one, with no third request.
  EXPECT_EQ(body["sellable_quote"]["is_same_as_local"], true);
  EXPECT_EQ(suppliers_.TeliaDocuments("BTA:AbilityRequest").size(), 1u);
  EXPECT_EQ(body["zone"]["access_point_station"], "POP");
  EXPECT_TRUE(running->Stop()) << running->process->Output();
}

}  // namespace
}  // namespace korvane::e2e
