// The SOAP transport against a fake NEBI endpoint: what each kind of answer turns
// into, the headers on the wire, and which proxy each request takes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/http.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/soap_fault.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/telia/fake_telia.hpp"

namespace korvane::telia {
namespace {

using testing::FakeTokenEndpoint;
using testsupport::FakePeer;
using testsupport::FakeResponse;

// Each test gets a new fixture, so routes, recorded requests and fetched tokens of one test cannot
// leak into the next. The fakes are members and thus up before a test body asks them for their
// URLs.
class TransportTest : public ::testing::Test {
 protected:
  // Both URLs are read from the running fakes. A test that needs another endpoint builds its own
  // client and may still use tokens_.
  std::unique_ptr<Client> newClient() { return NewClient(testing::TestSettings(nebi_.BaseURL(), tokens_.URL())); }

  FakePeer nebi_;
  FakeTokenEndpoint tokens_;
  core::Context ctx_ = core::Context::Background();
};

TEST_F(TransportTest, AnswerOutcomes) {
  const std::string ok_body = testing::AF34Reply("P1");
  const std::string fault_500 = testing::SOAPFaultBody("0536", "Adressen finns inte");
  const std::string soap12_fault =
      "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault><env:Code>"
      "<env:Value>env:Sender</env:Value></env:Code><env:Reason><env:Text>bad</env:Text></env:Reason></env:Fault>"
      "</env:Body></env:Envelope>";
  // An empty want_code selects the success path, which compares only want_body; want_message
  // counts only in rows that name a code. The fault rows with a known code send "x" as fault text
  // and expect a fixed message, while the unknown codes hand on the fault's own text with its
  // entities decoded.
  struct Case {
    const char* name;
    FakeResponse answer;
    // Empty code: success with want_body.
    std::string_view want_code;
    std::string want_message;
    std::string want_body;
  } cases[] = {
      {"plain answer", {200, ok_body, "text/xml"}, "", "", ok_body},
      {"fault 0536 in a 200",
       {200, testing::SOAPFaultBody("0536", "x"), "text/xml"},
       backend::kCodeNotFound,
       "Address not found",
       ""},
      {"fault 127",
       {200, testing::SOAPFaultBody("127", "x"), "text/xml"},
       backend::kCodeNotFound,
       "Product not available",
       ""},
      {"fault 0593",
       {200, testing::SOAPFaultBody("0593", "x"), "text/xml"},
       backend::kCodeValidationError,
       "Missing trunk/fiber parameters",
       ""},
      {"fault 0601",
       {200, testing::SOAPFaultBody("0601", "x"), "text/xml"},
       backend::kCodeValidationError,
       "Node not in accepted list",
       ""},
      {"fault 0648",
       {200, testing::SOAPFaultBody("0648", "x"), "text/xml"},
       backend::kCodeValidationError,
       "Missing offering selection",
       ""},
      {"fault 0653",
       {200, testing::SOAPFaultBody("0653", "x"), "text/xml"},
       backend::kCodeValidationError,
       "B-side node missing",
       ""},
      // Codes are compared whole: no trimming, no prefix removed.
      {"fault 536",
       {200, testing::SOAPFaultBody("536", "Okänt fel &amp; mer"), "text/xml"},
       backend::kCodeBackendError,
       "Okänt fel & mer",
       ""},
      {"fault with blanks",
       {200, testing::SOAPFaultBody(" 0536", "spaced"), "text/xml"},
       backend::kCodeBackendError,
       "spaced",
       ""},
      {"fault with prefix",
       {200, testing::SOAPFaultBody("soap:0536", "prefixed"), "text/xml"},
       backend::kCodeBackendError,
       "prefixed",
       ""},
      // Not a SOAP 1.1 envelope: handed on for the caller to read.
      {"SOAP 1.2 fault", {200, soap12_fault, "application/soap+xml"}, "", "", soap12_fault},
      {"not XML", {200, "<<not xml", "text/plain"}, "", "", "<<not xml"},
      {"empty 200", {200, "", "text/xml"}, "", "", ""},
      // A fault with an error status is not mapped.
      {"500 with a fault", {500, fault_500, "text/xml"}, backend::kCodeBackendError, "HTTP 500: " + fault_500, ""},
      {"404 empty", {404, "", "text/plain"}, backend::kCodeBackendError, "HTTP 404: ", ""},
      // Never followed.
      {"302", {302, "moved", "text/plain", {{"Location", "/elsewhere"}}}, "", "", "moved"},
  };
  // One client and one peer serve all rows, so whatever a row leaves behind must be cleared or
  // replaced before the next.
  auto client = newClient();
  // A live target for the 302 row: a client that followed the redirect would return "followed" and
  // leave a second request, where the row wants "moved" and one request.
  nebi_.On("POST", "/elsewhere", FakeResponse{200, "followed", "text/plain"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the count below would include the requests of earlier rows.
    nebi_.ClearRequests();
    // The same path is registered anew for each row, so the loop relies on the latest answer
    // taking the place of the one before.
    nebi_.On("POST", std::string(kAF34Path), c.answer);
    auto got = client->doSOAPRequestWithBase(ctx_, nebi_.BaseURL(), kAF34Path, kAF34SOAPAction, "<doc/>");
    // Exactly one request for each outcome, which rules out a retry after the 500 or 404 as well
    // as a followed redirect.
    ASSERT_EQ(nebi_.Requests().size(), 1u);
    if (c.want_code.empty()) {
      // An ASSERT leaves the whole test function, so a failure here also skips the remaining rows;
      // the trace says which row it was.
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want_body);
      continue;
    }
    ASSERT_FALSE(got);
    // The pointer is null when the error is of another type, hence the ASSERT before it is
    // dereferenced.
    const auto* err = got.error().As<backend::BackendError>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Backend, "telia");
    EXPECT_EQ(err->Code, c.want_code);
    EXPECT_EQ(err->Message, c.want_message);
    // An answer did arrive, so there is no underlying cause to carry. A refused connection, by
    // contrast, has one.
    EXPECT_FALSE(err->Err.has_value());
  }
}

TEST_F(TransportTest, TransportFailures) {
  auto client = newClient();
  // A body cut short after the head.
  nebi_.On("POST", std::string(kAF34Path), [](const testsupport::RecordedRequest&) {
    // The fixed body has 1000 characters but the stream writes only the 13 of "only a little". The
    // && false runs the write first and then yields false whatever write returned, so the answer
    // ends early.
    FakeResponse r{200, std::string(1000, 'x'), "text/xml"};
    r.stream = [](const FakeResponse::Writer& write) { return write("only a little") && false; };
    return r;
  });
  auto cut = client->doSOAPRequestWithBase(ctx_, nebi_.BaseURL(), kAF34Path, "", "<doc/>");
  ASSERT_FALSE(cut);
  ASSERT_NE(cut.error().As<backend::BackendError>(), nullptr);
  // The message tells the two stages apart: here the head had arrived and reading the body failed,
  // while a connection that never came about gives "request failed".
  EXPECT_EQ(cut.error().As<backend::BackendError>()->Message, "failed to read response");

  // Nobody listening at the base URL.
  std::string dead_base;
  {
    // The peer lives only as long as this block. Once it is destroyed nothing accepts connections
    // on its port, which is what the next call needs.
    FakePeer gone;
    // Copied into a string declared outside the block, since the peer is gone when the URL is
    // used.
    dead_base = gone.BaseURL();
  }
  auto refused = client->doSOAPRequestWithBase(ctx_, dead_base, kAF34Path, "", "<doc/>");
  ASSERT_FALSE(refused);
  const auto* err = refused.error().As<backend::BackendError>();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code, backend::kCodeBackendError);
  EXPECT_EQ(err->Message, "request failed");
  EXPECT_TRUE(err->Err.has_value());
}

TEST_F(TransportTest, HeadersOnTheWire) {
  // The raw head, since an empty SOAPAction must still be on the wire.
  testing::RawRecorder nebi;
  // The recorder takes the place of nebi_ as the endpoint, so this test needs a client of its own;
  // the token still comes from the fixture's endpoint.
  auto client = NewClient(testing::TestSettings(nebi.BaseURL(), tokens_.URL()));
  // Large enough that a default client would ask for 100-continue first.
  const std::string document = "<doc>" + std::string(64 * 1024, 'a') + "</doc>";
  struct Case {
    std::string_view path;
    std::string_view action;
    // The line breaks on both sides make the search match a whole header line. For the empty
    // action nothing may follow the colon, not even a blank.
    std::string want_line;
  } cases[] = {
      {kAF34Path, kAF34SOAPAction, "\r\nSOAPAction:\r\n"},
      {kServicePath, kServiceSOAPAction, "\r\nSOAPAction: commonService\r\n"},
  };
  // Heads() keeps growing across rows, so after row i there must be i + 1 heads and the row's own
  // is the last. An index is needed for that, not a plain range loop.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(client->doSOAPRequestWithBase(ctx_, nebi.BaseURL(), c.path, c.action, document));
    const auto heads = nebi.Heads();
    ASSERT_EQ(heads.size(), i + 1);
    const std::string& head = heads[i];
    EXPECT_TRUE(head.starts_with("POST " + std::string(c.path) + " HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find(c.want_line), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Type: text/xml; charset=utf-8\r\n"), std::string::npos) << head;
    // Both rows want tok-1, so the second request must carry the same token as the first.
    EXPECT_NE(head.find("\r\nAuthorization: Bearer tok-1\r\n"), std::string::npos) << head;
    // The length covers the tags too: 65536 letters plus 5 and 6 characters give 65547.
    EXPECT_NE(head.find(fmt::format("\r\nContent-Length: {}\r\n", document.size())), std::string::npos) << head;
    // With an Expect header the client would hold back the body until the server sent an interim
    // answer.
    EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
  }
}

TEST(SOAPFaultTest, OnlySOAP11EnvelopesWithAFault) {
  // The namespace decides, not the prefix: prefixed and default forms of the SOAP 1.1 namespace
  // both count, while the same element names without a namespace do not. An empty Fault element is
  // enough, with no faultcode in it.
  struct Case {
    const char* body;
    bool want_fault;
  } cases[] = {
      {"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault><faultcode>1</faultcode>"
       "</e:Fault></e:Body></e:Envelope>",
       true},
      {"<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><Fault/></Body></Envelope>", true},
      {"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><x/></e:Body></e:Envelope>", false},
      {"<Envelope><Body><Fault/></Body></Envelope>", false},
      {"<e:Other xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault/></e:Body></e:Other>", false},
      // Entities are not declared, let alone expanded.
      {"<!DOCTYPE e [<!ENTITY x \"boom\">]><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
       "<e:Body><e:Fault><faultstring>&x;</faultstring></e:Fault></e:Body></e:Envelope>",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto fault = readSOAPFault(c.body);
    EXPECT_EQ(fault.has_value(), c.want_fault);
    if (fault) {
      // The entity row must still be seen as a fault, but the replacement text from its DOCTYPE
      // may not turn up in the fault string.
      EXPECT_EQ(fault->String.find("boom"), std::string::npos);
    }
  }
}

// With http_proxy pointing at a recording proxy: NEBI calls ignore it and token
// requests without a proxy setting of the client's own go through it; with the
// client's own setting both go through that one.
TEST(ProxyTest, NebiCallsIgnoreTheEnvironmentTokenRequestsHonourIt) {
  FakePeer nebi;
  FakeTokenEndpoint tokens;
  FakePeer proxy;
  nebi.On("POST", std::string(kAF34Path), FakeResponse{200, testing::AF34Reply("P1"), "text/xml"});
  // A token value that differs from the endpoint's own, so the bearer header at NEBI shows which
  // way the token came.
  const std::string token_body = R"({"access_token":"via-proxy","expires_in":3600})";
  // Registered under the full URL because a client talking to a plain HTTP proxy sends the
  // absolute target in its request line, not just the path.
  proxy.On("POST", tokens.URL(), FakeResponse{200, token_body});
  // P2 here against P1 from the direct route: the point id in the result alone tells whether the
  // NEBI call went through the proxy.
  proxy.On("POST", nebi.BaseURL() + std::string(kAF34Path), FakeResponse{200, testing::AF34Reply("P2"), "text/xml"});

  testing::ScopedEnv http_proxy("http_proxy", proxy.BaseURL());
  // Both spellings are emptied, since an exclusion inherited from the machine that covers the
  // fakes' host would send the token request past the proxy.
  testing::ScopedEnv no_proxy("no_proxy", "");
  testing::ScopedEnv no_proxy_upper("NO_PROXY", "");
  auto ctx = core::Context::Background();

  {
    // Each block builds its own client, so a token obtained here is not at hand in the second
    // block, which needs to see a token request again.
    auto client = NewClient(testing::TestSettings(nebi.BaseURL(), tokens.URL()));
    auto got = client->SearchByPointIDAF34(ctx, "P1");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->PointID2, "P1");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].path, tokens.URL());
    // Zero fetches show that the proxy answered the token request itself and the real endpoint was
    // not contacted.
    EXPECT_EQ(tokens.Fetches(), 0);
    ASSERT_EQ(nebi.Requests().size(), 1u);
    EXPECT_EQ(nebi.Requests()[0].Header("Authorization"), "Bearer via-proxy");
  }
  // The counts in the next block start from zero.
  proxy.ClearRequests();
  nebi.ClearRequests();
  {
    // Its own setting, with credentials for the proxy; the environment now points
    // nowhere useful.
    testing::ScopedEnv elsewhere("http_proxy", "http://127.0.0.1:1");
    auto settings = testing::TestSettings(nebi.BaseURL(), tokens.URL());
    // The user and password in the URL are what must come out as a Proxy-Authorization header.
    settings.ProxyURL = "http://user:pw@127.0.0.1:" + std::to_string(proxy.Port());
    auto client = NewClient(settings);
    auto got = client->SearchByPointIDAF34(ctx, "P1");
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->PointID2, "P2");
    const auto seen = proxy.Requests();
    // The token request comes first because the NEBI call needs its bearer value.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, tokens.URL());
    EXPECT_EQ(seen[1].path, nebi.BaseURL() + std::string(kAF34Path));
    // Only the presence of the credentials is checked, not their encoding.
    EXPECT_FALSE(seen[1].Header("Proxy-Authorization").empty());
    EXPECT_TRUE(nebi.Requests().empty());
    EXPECT_EQ(tokens.Fetches(), 0);
  }
}

TEST(ProxyTest, ProxySettingThatDoesNotParseMeansDirect) {
  struct Case {
    const char* setting;
    bool through;
  } cases[] = {
      {"", false},
      {"http://proxy:3128", true},
      {"http://u:p@proxy:3128/", true},
      {"socks5h://proxy:1080", true},
      {"proxy:3128", false},
      {"://proxy", false},
      {"http://", false},
      {"http://:3128", false},
      {"http://pro xy:3128", false},
      {"1http://proxy", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const auto p = proxyFromSetting(c.setting);
    EXPECT_EQ(p.kind == backend::ProxySetting::Kind::URL, c.through);
  }
}

}  // namespace
}  // namespace korvane::telia
