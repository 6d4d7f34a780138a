// The client's Ability and order operations against a fake NEBI endpoint: where
// each document goes, what is checked before anything is sent, and how the
// synchronous answers come back.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/telia/fake_telia.hpp"
#include "tests/telia/telia_testdata.hpp"

namespace korvane::telia {
namespace {

using testsupport::FakePeer;
using testsupport::FakeResponse;

FakeResponse xmlReply(std::string body, int status = 200) {
  return FakeResponse{.status = status, .body = std::move(body), .content_type = "text/xml; charset=utf-8"};
}

// The first text of an XPath in a sent document (prefixes as written).
std::string sentText(const std::string& document, const char* xpath) {
  // pugixml does not resolve namespaces, so a prefix in the path has to match the one in the
  // document literally. Entities are decoded on load, so the expected values in the tests are
  // plain text.
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_buffer(document.data(), document.size()));
  // A path that matches nothing gives an empty node, whose text is "", so an empty result means
  // either missing or empty. The text belongs to doc and is copied into the returned string before
  // doc is destroyed.
  return doc.select_node(xpath).node().child_value();
}

class OrdersClientTest : public ::testing::Test {
 protected:
  FakePeer nebi_;
  testing::FakeTokenEndpoint tokens_;
  // Declared after both peers because it needs their URLs, and therefore destroyed before them,
  // while they can still answer. Each test gets a new fixture, so request records and token counts
  // start from nothing.
  std::unique_ptr<Client> client_ = NewClient(testing::TestSettings(nebi_.BaseURL(), tokens_.URL()));
  core::Context ctx_ = core::Context::Background();

  // A second call replaces the earlier answer; the cancellation test relies on this to go from
  // success to a fault.
  void reply(FakeResponse response) { nebi_.On("POST", std::string(kServicePath), std::move(response)); }
  std::vector<testsupport::RecordedRequest> sent() const { return nebi_.Requests(); }
};

TEST_F(OrdersClientTest, AbilityRequestIsPostedAndItsAcknowledgmentIsPending) {
  reply(xmlReply(testdata::Read("ability_pending.xml")));
  TWFAbilityRequest req;
  req.BusinessAgreementRef = "AGR-1";
  // The ampersand has to be escaped on the way out, or the sent document could not be parsed to
  // read the street back.
  req.ASideAddress.Street = "Storgatan & Co";
  auto got = client_->GetTWFAvailability(ctx_, req);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_TRUE(got->IsPending);
  EXPECT_EQ(got->Reference, "ACK-4711");

  const auto requests = sent();
  // Asserted, not just expected, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kServicePath);
  EXPECT_EQ(requests[0].Header("SOAPAction"), "commonService");
  EXPECT_EQ(sentText(requests[0].body, "//ns0:Transaction"), "BTA:AbilityRequest");
  EXPECT_EQ(sentText(requests[0].body, "//StreetAddress"), "Storgatan & Co");
  // The request names no buyer; this name comes from the client's settings.
  EXPECT_EQ(sentText(requests[0].body, "//bd:BuyerParty/bd:Name"), "Korvane AB");
}

TEST_F(OrdersClientTest, QuoteShorthandFillsTheRequest) {
  reply(xmlReply(testdata::Read("ability_pending.xml")));
  // The caller gives just place, contact and agreement. The offer, the service item, the contact's
  // role and its preferred mark checked below are not among these arguments, so the shorthand has
  // to supply them.
  auto got = client_->GetTWFQuote(ctx_, "Stockholm", "Storgatan", "12", "Åsa", "070-1", "asa@example.se", "AGR-1");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // Copied, because sent() returns a temporary vector and a reference into it would dangle after
  // this statement. at(0) throws if nothing was sent.
  const std::string body = sent().at(0).body;
  EXPECT_EQ(sentText(body, "//SelectedOffer"), "Multi User");
  EXPECT_EQ(sentText(body, "//pebi:ServiceInstance/OrderItem/Name"), "SERVICEPAKET_2");
  EXPECT_EQ(sentText(body, "//Contact/Role"), "Anvisare");
  EXPECT_EQ(sentText(body, "//Contact/Preferred"), "true");
  EXPECT_EQ(sentText(body, "//PostalAddress"), "Stockholm");
}

TEST_F(OrdersClientTest, OrderChecksComeFirstAndSendNothing) {
  // Read once, so that all the dates are measured from the same moment.
  const auto now = std::chrono::system_clock::now();
  // The offsets hold whatever day the test runs: 48 hours back is an earlier date in every time
  // zone, and 24 hours ahead is less than five business days on any weekday.
  auto in = [&](std::chrono::hours h) {
    return ZonedInstant{std::chrono::time_point_cast<std::chrono::nanoseconds>(now + h), nullptr};
  };
  struct Case {
    std::string name;
    TWFOrderRequest req;
    std::string want;
  };
  auto with = [](std::string quote, std::string agreement, ZonedInstant date) {
    TWFOrderRequest r;
    r.QuoteID = std::move(quote);
    r.BusinessAgreementRef = std::move(agreement);
    r.RequestedDeliveryDate = date;
    return r;
  };
  // The date is left at its default and the case must still reach the text check, so an order
  // without a requested date passes the date checks.
  TWFOrderRequest bad_text = with("Q", "A", {});
  bad_text.CustomerReference = "ref\x01";
  // Each of the first rows mends what the row before was refused for, which fixes the order of the
  // checks: quote, then agreement, then date. The first row breaks all three rules and must report
  // just the quote.
  const std::vector<Case> cases = {
      {"everything wrong", with("", "", in(std::chrono::hours{-48})), "QuoteID is required"},
      {"no agreement", with("Q", "", in(std::chrono::hours{-48})), "BusinessAgreementRef is required"},
      {"past date", with("Q", "A", in(std::chrono::hours{-48})), "is in the past"},
      {"inside the lead time", with("Q", "A", in(std::chrono::hours{24})),
       "is before minimum lead time of 5 business days"},
      {"text XML cannot carry", bad_text, "CustomerReference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = client_->PlaceOrder(ctx_, c.req);
    ASSERT_FALSE(got.has_value());
    const auto& be = testdata::BackendErrorOf(got.error());
    EXPECT_EQ(be.Code, backend::kCodeValidationError);
    // Searched for as a part, since the expected texts are fragments of the full messages.
    EXPECT_NE(be.Message.find(c.want), std::string::npos) << be.Message;
  }
  // The second call has a buyer id and a reason but no supplier id; the other values do not make
  // up for it.
  for (const auto& id_error :
       {client_->GetOrderStatus(ctx_, "").error(), client_->CancelTWFOrder(ctx_, "", "PO-1", "r").error(),
        client_->CancelOrder(ctx_, "").error()}) {
    EXPECT_EQ(testdata::BackendErrorOf(id_error).Message, "supplierOrderID is required");
  }
  EXPECT_TRUE(sent().empty());
  // No token was fetched either, so the checks run before authentication, not merely before the
  // order is posted.
  EXPECT_EQ(tokens_.Fetches(), 0);
}

TEST_F(OrdersClientTest, OrderAnswers) {
  struct Case {
    std::string name;
    FakeResponse answer;
    std::string want_code;  // empty: success
    std::string want_message;
  };
  const std::string fault = testing::SOAPFaultBody("0601", "node refused");
  // A fault in a 200 is translated: 0601 becomes a validation error with its own message, not the
  // "node refused" it came with. The same fault under a 500 keeps the general code, and its
  // message is the status followed by the raw body.
  const std::vector<Case> cases = {
      {"order acknowledged", xmlReply(testdata::Read("order_response.xml")), "", ""},
      // A synchronous acceptance acknowledgement without an order document is
      // reported as a failure, as Telia's interface has it.
      {"acceptance acknowledgement only",
       xmlReply(testdata::InEnvelope(
           "<Response><AcceptanceAcknowledgment><Reference>R</Reference></AcceptanceAcknowledgment></Response>")),
       "BACKEND_ERROR", "unknown order response type: no OrderResponse, OrderStatus, or ExecutionStatus found"},
      {"fault in a 200", xmlReply(fault), "VALIDATION_ERROR", "Node not in accepted list"},
      // A fault inside a status of 400 or more is not mapped.
      {"fault in a 500", xmlReply(fault, 500), "BACKEND_ERROR", "HTTP 500: " + fault},
      {"not XML", xmlReply("Service Unavailable"), "BACKEND_ERROR", "failed to parse SOAP envelope: "},
  };
  TWFOrderRequest req;
  req.QuoteID = "Q-778899";
  req.BusinessAgreementRef = "AGR-TWF-3Y";
  // Made of characters that are markup in XML, to follow one value through escaping in every case.
  req.CustomerReference = "<KUND&1>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer keeps its records across the cases, so without this the second case would count two
    // requests.
    nebi_.ClearRequests();
    reply(c.answer);
    auto got = client_->PlaceOrder(ctx_, req);
    if (c.want_code.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->SupplierOrderID, "SO-9001");
      EXPECT_EQ(got->Status, kOrderStatusAcknowledged);
    } else {
      ASSERT_FALSE(got.has_value());
      testdata::ExpectBackendError(got.error(), c.want_code, c.want_message);
    }
    const auto requests = sent();
    // One request in every case, the 500 included, so a refused order is not sent again. Repeating
    // it could place the order twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("SOAPAction"), "commonService");
    EXPECT_EQ(sentText(requests[0].body, "//ns0:Transaction"), "BTA:OrderRequest");
    EXPECT_EQ(sentText(requests[0].body, "//SICustomerReference"), "<KUND&1>");
    // The parsed value above would also be right for a CDATA section; the raw bytes show that the
    // value was written with entities.
    EXPECT_NE(requests[0].body.find("<SICustomerReference>&lt;KUND&amp;1&gt;</SICustomerReference>"),
              std::string::npos);
  }
}

TEST_F(OrdersClientTest, StatusRequestAndCancellation) {
  reply(xmlReply(testdata::Read("order_status.xml")));
  // The angle brackets show that the id is escaped in the status request as well.
  auto status = client_->GetOrderStatus(ctx_, "SO-<9001>");
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_EQ(status->Status, kOrderStatusInProgress);
  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(sentText(requests[0].body, "//ns0:Transaction"), "BTA:StatusRequest");
  EXPECT_EQ(sentText(requests[0].body, "//OrderRef"), "SO-<9001>");

  // A cancellation's answer is not read: any answer below 400 without a fault
  // is success.
  nebi_.ClearRequests();
  reply(xmlReply("not a NEBI document"));
  ASSERT_TRUE(client_->CancelOrder(ctx_, "SO-9001").has_value());
  requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  EXPECT_EQ(sentText(body, "//ns0:Transaction"), "BTA:OrderCancellationRequest");
  EXPECT_EQ(sentText(body, "//BusinessObjectRef[@Role='supplier']"), "SO-9001");
  // The short form has no buyer id to send. An absent element and an empty one both read as ""
  // here, so the check accepts either.
  EXPECT_EQ(sentText(body, "//BusinessObjectRef[@Role='buyer']"), "");
  // The caller gave no reason, so this is the default that CancelOrder fills in.
  EXPECT_EQ(sentText(body, "//Reason/Name"), "CancelledByEndCustomer");

  // The records are not cleared this time because only the error is looked at. A fault in a 200 is
  // still noticed although the rest of the answer goes unread, and code 127 becomes not found
  // where 0601 became a validation error.
  reply(xmlReply(testing::SOAPFaultBody("127", "gone")));
  auto refused = client_->CancelTWFOrder(ctx_, "SO-9001", "PO-1", "Moved");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(testdata::BackendErrorOf(refused.error()).Code, backend::kCodeNotFound);
}

TEST_F(OrdersClientTest, OrderFromQuote) {
  // Set before the refused calls, so a request sent by mistake would get a good answer and show up
  // in the empty check on sent().
  reply(xmlReply(testdata::Read("order_response.xml")));
  auto none = client_->PlaceOrderFromQuote(ctx_, nullptr, "", "", "");
  EXPECT_EQ(testdata::BackendErrorOf(none.error()).Message, "quote is required");
  // A default quote has no supplier quote id and is refused like the null one, with a different
  // message.
  TWFAbilityResponse quote;
  auto unpriced = client_->PlaceOrderFromQuote(ctx_, &quote, "", "", "");
  EXPECT_EQ(testdata::BackendErrorOf(unpriced.error()).Message, "quote must have SupplierQuoteID");
  EXPECT_TRUE(sent().empty());

  quote.SupplierQuoteID = "Q-778899";
  quote.BuyerPartyID = "BUYER-2";
  quote.BusinessAgreementRef = "AGR-TWF-3Y";
  // The side has to be given a value first, since the next line reaches through it to set the
  // contacts.
  quote.ASideDetails = AbilitySideDetails{};
  quote.ASideDetails->Contacts = {{"Anvisare", "Åsa", "Öberg", "", "", "", true}};
  auto got = client_->PlaceOrderFromQuote(ctx_, &quote, "PO-1", "IG-1", "KUND-1");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The two refused calls sent nothing, so the first record belongs to this order.
  const std::string body = sent().at(0).body;
  EXPECT_EQ(sentText(body, "//QuoteID"), "Q-778899");
  EXPECT_EQ(sentText(body, "//OrderId"), "PO-1");
  // This name was given only in the quote, so the quote's contacts are carried over into the
  // order's own side details.
  EXPECT_EQ(sentText(body, "//InstanceSide/SideInstallInfo/ContactList/Contact/FirstName"), "Åsa");
  EXPECT_EQ(sentText(body, "//InvoiceGroup"), "IG-1");
  EXPECT_EQ(sentText(body, "//SICustomerReference"), "KUND-1");
}

}  // namespace
}  // namespace korvane::telia
