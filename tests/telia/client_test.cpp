// The client's Backend contract and settings: name, the fixed texts of the
// operations it does not offer, the agreement table, the seam to the
// cancellation document and the NEBI defaults.
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/xml_read.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/telia/fake_telia.hpp"

namespace korvane::telia {
namespace {

using testsupport::FakePeer;
using testsupport::FakeResponse;

// No fake is started on port 1, so the answers cannot come from a peer. Each operation has to fail
// on its own, with a fixed text and no underlying cause.
TEST(ClientTest, UnofferedOperationsAnswerFixedErrors) {
  auto client = NewClient(testing::TestSettings("http://127.0.0.1:1", "http://127.0.0.1:1/token"));
  auto ctx = core::Context::Background();
  EXPECT_EQ(client->Name(), "telia");
  // A failed ASSERT inside a lambda leaves the lambda only, so one wrong error type does not keep
  // the remaining operations from being checked. As gives null when the error is not a
  // BackendError, hence the null check before the fields are read.
  auto check = [](const core::Error& err, const std::string& message) {
    const auto* detail = err.As<backend::BackendError>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Backend, "telia");
    EXPECT_EQ(detail->Code, backend::kCodeBackendError);
    EXPECT_EQ(detail->Message, message);
    EXPECT_FALSE(detail->Err.has_value());
    // The full text is put together from the backend name, the code and the message, for example
    // "[telia] BACKEND_ERROR: get order not yet implemented".
    EXPECT_EQ(err.Message(), "[telia] BACKEND_ERROR: " + message);
  };
  check(client->CreateOrder(ctx, {}).error(), "create order not yet implemented (requires Ability → Order flow)");
  check(client->GetOrder(ctx, "x").error(), "get order not yet implemented");
  check(client->GetProductByID(ctx, "x").error(), "get product by ID not supported by Telia backend");
  check(client->ListOrders(ctx, {}).error(), "list orders not yet implemented");
}

// Both fakes run here, unlike in the test above, so a call that did slip through would be counted
// instead of failing to connect.
TEST(ClientTest, CancelOrderWithoutIdIsRefusedBeforeSending) {
  FakePeer nebi;
  testing::FakeTokenEndpoint tokens;
  auto client = NewClient(testing::TestSettings(nebi.BaseURL(), tokens.URL()));
  auto ctx = core::Context::Background();
  auto got = client->CancelOrder(ctx, "");
  ASSERT_FALSE(got);
  const auto* detail = got.error().As<backend::BackendError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Code, backend::kCodeValidationError);
  EXPECT_EQ(detail->Message, "supplierOrderID is required");
  // An empty id has to be caught before the token is fetched as well, so both counts stay at zero.
  EXPECT_TRUE(nebi.Requests().empty());
  EXPECT_EQ(tokens.Fetches(), 0);
}

TEST(ClientTest, AgreementTableHoldsTheSetOnes) {
  auto settings = testing::TestSettings("http://127.0.0.1:1", "http://127.0.0.1:1/token");
  settings.AgreementVilla = "AG-V";
  settings.AgreementLagenhet = "AG-L";
  settings.AgreementTWF3Y = "AG-3";
  auto client = NewClient(settings);
  struct Case {
    const char* kind;
    // An unset agreement and an unknown kind both give an empty string, so a caller cannot tell
    // them apart. Kinds match by exact case: "villa" finds AG-V while "VILLA" finds nothing.
    const char* want;
  } cases[] = {{"villa", "AG-V"},  {"lagenhet", "AG-L"}, {"smaforetag", ""}, {"twf_1y", ""},
               {"twf_3y", "AG-3"}, {"twf_5y", ""},       {"VILLA", ""},      {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(client->ResolveAgreement(c.kind), c.want);
  }
}

// Notes the URL and backend of every call it is told about.
class URLLogger : public backend::APILogger {
 public:
  core::Status LogRequest(core::Context&, const backend::CorrelationID&, std::string_view backend, std::string_view,
                          const backend::HTTPRequest& req, std::string_view body) override {
    std::lock_guard lock(mu_);
    // An entry reads "backend url body", copied into a string of its own because the views need
    // not outlive the call. The body is kept so that a test can also search what was sent.
    calls_.push_back(std::string(backend) + " " + req.url + " " + std::string(body));
    return {};
  }
  // Responses leave no entry, so the size of Calls() is the number of requests alone.
  core::Status LogResponse(core::Context&, const backend::CorrelationID&, int, const backend::Headers&,
                           std::string_view, core::Duration, const core::Error*) override {
    return {};
  }
  core::Status SetParseResult(core::Context&, const backend::CorrelationID&, bool,
                              const std::vector<backend::ParseEntry>&,
                              const std::vector<backend::ParseEntry>&) override {
    return {};
  }
  std::vector<std::string> Calls() const {
    // The copy is made under the lock, so the caller can go through it while further calls are
    // being logged.
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;  // guards calls_
  std::vector<std::string> calls_;
};

TEST(ClientTest, CallLoggerSeesNebiCallsButNeverTheTokenRequest) {
  FakePeer nebi;
  testing::FakeTokenEndpoint tokens;
  nebi.On("POST", std::string(kAF34Path), FakeResponse{200, testing::AF34Reply("P1"), "text/xml"});
  auto client = NewClient(testing::TestSettings(nebi.BaseURL(), tokens.URL()));
  URLLogger logger;
  // The logger is handed over by address and must stay alive for as long as the client may call
  // it.
  client->SetAPILogger(&logger);
  auto ctx = core::Context::Background();
  ASSERT_TRUE(client->SearchByPointIDAF34(ctx, "P1"));
  ASSERT_TRUE(client->HealthCheck(ctx));
  // The search and the health check share one token, and only the search leaves an entry in the
  // log.
  EXPECT_EQ(tokens.Fetches(), 1);
  auto calls = logger.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].starts_with("telia " + nebi.BaseURL() + std::string(kAF34Path) + " <SOAP-ENV:Envelope"))
      << calls[0];
  EXPECT_EQ(calls[0].find(testing::kClientSecret), std::string::npos);

  // A 401 refreshes the token, still unrecorded.
  nebi.On("POST", std::string(kAF34Path), FakeResponse{401, "", "text/plain"});
  ASSERT_FALSE(client->SearchByPointIDAF34(ctx, "P1"));
  EXPECT_EQ(tokens.Fetches(), 2);
  EXPECT_EQ(logger.Calls().size(), 2u);

  // A null logger switches recording off: the next search still reaches the peer, but the log
  // stays at two entries.
  client->SetAPILogger(nullptr);
  ASSERT_FALSE(client->SearchByPointIDAF34(ctx, "P1"));
  EXPECT_EQ(logger.Calls().size(), 2u);
  // One request for each of the three searches. The health check sent none to this peer, and the
  // 401 led to a new token but not to a second attempt.
  EXPECT_EQ(nebi.Requests().size(), 3u);
}

TEST(ClientTest, EmptyNebiSettingsTakeTheirDefaults) {
  FakePeer nebi;
  testing::FakeTokenEndpoint tokens;
  nebi.On("POST", std::string(kAF34Path), FakeResponse{200, testing::AF34Reply("P1"), "text/xml"});
  auto settings = testing::TestSettings(nebi.BaseURL(), tokens.URL());
  // These are emptied here on purpose, so the values found below cannot come from TestSettings.
  settings.ActorName = "";
  settings.AF34Gateway = "";
  settings.ReplyGateway = "";
  auto client = NewClient(settings);
  auto ctx = core::Context::Background();
  ASSERT_TRUE(client->SearchByPointIDAF34(ctx, "P1"));
  // This guards the index below, which needs at least one recorded request.
  ASSERT_EQ(nebi.Requests().size(), 1u);
  // The nodes read below are handles into this document, so it has to outlive them.
  pugi::xml_document doc;
  ASSERT_TRUE(parseXML(doc, nebi.Requests()[0].body));
  const auto hdr = childNamed(childNamed(rootElement(doc), "Header"), "MsgHdr");
  EXPECT_EQ(childText(childNamed(hdr, "From"), "Actor"), kDefaultActorName);
  EXPECT_EQ(childText(childNamed(hdr, "From"), "ReplyGateway"), "GW1");
  EXPECT_EQ(childText(childNamed(hdr, "To"), "Gateway"), "nfrattmb");
  // The actor name is also the tail of the message id, so the default has to reach both places.
  EXPECT_TRUE(childText(hdr, "MessageId").ends_with("@" + std::string(kDefaultActorName)));
}

}  // namespace
}  // namespace korvane::telia
