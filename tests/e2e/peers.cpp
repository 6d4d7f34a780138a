/*
 * Plays the suppliers with three fake servers whose routes the constructor sets up. Token and AF34
 * requests get fixed answers, while documents posted to the service path are told apart by the
 * transaction named in their XML. Tests change the Ability answer with SetAbilityReply() and look
 * at what arrived with TeliaDocuments(); Environment() gives a middleware the addresses to call.
 */
#include "tests/e2e/peers.hpp"

namespace korvane::e2e {
namespace {

constexpr const char* kTokenPath = "/oauth2/token";
// Where the Telia client posts its NEBI documents: orders and Ability, and AF34.
constexpr const char* kServicePath = "/b2b/ts/nebi1.1/v3/api/service";
constexpr const char* kAF34Path = "/b2b/ts/nebi2.0/v3/api/nfservice";
constexpr const char* kCESAR2HealthPath = "/dpwholesale/user";

testsupport::FakeResponse xml(std::string body) {
  return testsupport::FakeResponse{.status = 200, .body = std::move(body), .content_type = "text/xml; charset=utf-8"};
}

// Matches the whole text of an element whose tag ends in "Transaction", whatever its namespace
// prefix. Because "<" has to follow, "BTA:Order" does not match a body that names
// "BTA:OrderRequest".
bool names(const testsupport::RecordedRequest& r, const std::string& transaction) {
  return r.body.find("Transaction>" + transaction + "<") != std::string::npos;
}

}  // namespace

std::string TeliaTestData(const std::string& name) { return testsupport::ReadTestData("telia/testdata/" + name); }
std::string WebhookTestData(const std::string& name) {
  return testsupport::ReadTestData("server/testdata/webhook/" + name);
}

FakeSuppliers::FakeSuppliers() : ability_reply_(TeliaTestData("ability_pending.xml")) {
  cesar2_.On("GET", kCESAR2HealthPath, testsupport::FakeResponse{.status = 200, .body = "{}"});
  telia_.On("POST", kTokenPath,
            testsupport::FakeResponse{.body = R"({"access_token":"tok","token_type":"Bearer","expires_in":3600})"});
  telia_.On("POST", kServicePath, [this](const testsupport::RecordedRequest& r) {
    if (names(r, "BTA:OrderRequest")) return xml(TeliaTestData("order_response.xml"));
    if (names(r, "BTA:StatusRequest")) return xml(TeliaTestData("order_status.xml"));
    if (names(r, "BTA:AbilityRequest")) {
      // A test may call SetAbilityReply() while the peer is answering, so the reply is copied into
      // the answer under the lock.
      std::lock_guard lock(mu_);
      return xml(ability_reply_);
    }
    // A cancellation's answer is not read beyond its status.
    if (names(r, "BTA:OrderCancellationRequest")) return xml("");
    // A transaction outside the four above gets 400 rather than an invented success.
    return testsupport::FakeResponse{.status = 400, .body = "unexpected document"};
  });
  telia_.On("POST", kAF34Path, xml(TeliaTestData("af34_full_reply.xml")));
  callbacks_.On("POST", "/callback", testsupport::FakeResponse{.status = 200, .body = "{}"});
}

void FakeSuppliers::SetAbilityReply(std::string document) {
  std::lock_guard lock(mu_);
  ability_reply_ = std::move(document);
}

std::vector<testsupport::RecordedRequest> FakeSuppliers::TeliaDocuments(const std::string& transaction) const {
  std::vector<testsupport::RecordedRequest> out;
  for (auto& r : telia_.Requests()) {
    // Token and AF34 requests reach the same peer, so the path is checked as well as the
    // transaction.
    if (r.path == kServicePath && names(r, transaction)) out.push_back(std::move(r));
  }
  return out;
}

// The callback receiver has no setting here: a test puts its URL in the request. The token URL
// leads to the same peer as the Telia services.
std::map<std::string, std::string> FakeSuppliers::Environment() const {
  return {
      {"CESAR2_BASE_URL", cesar2_.BaseURL()},
      {"TELIA_ENABLED", "true"},
      {"TELIA_BASE_URL", telia_.BaseURL()},
      {"TELIA_TOKEN_URL", telia_.BaseURL() + kTokenPath},
      {"TELIA_CLIENT_ID", "korvane"},
      {"TELIA_CLIENT_SECRET", "client-secret"},
      {"TELIA_ACCOUNT_ID", kTeliaAccount},
      {"TELIA_CONTACT_ID", "C-1"},
      {"TELIA_BUYER_NAME", "Korvane Fiber AB"},
      {"TELIA_AGREEMENT_TWF_3Y", "AGR-TWF-3Y"},
      {"TELIA_WEBHOOK_TOKEN", kWebhookToken},
      {"API_AUTH_ENABLED", "true"},
      {"API_KEYS", std::string(kAPIKey) + ":e2e"},
  };
}

}  // namespace korvane::e2e
