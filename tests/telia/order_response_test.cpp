// The order reply parsers on stored documents, and the status table.
#include "internal/backend/telia/order_response.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/order_status.hpp"
#include "tests/telia/telia_testdata.hpp"

namespace korvane::telia {
namespace {

using backend::ParseWarning;

// The expected reading of order_status.xml, shared by the general and the specific parser. Fields
// not set here are expected at their defaults, and that carries meaning: OfferRef and
// ExpectedDeliveryDate stay empty because the chosen body does not give them, and TotalMRC stays
// unset because its text cannot be read as a number.
TWFOrderResponse wantOrderStatus() {
  TWFOrderResponse r;
  r.SupplierOrderID = "SO-9001";
  r.BuyerOrderID = "ORDER-1";
  r.InstanceID = "INST-5501";
  r.Status = "InProgress";
  r.StatusReason = "Planned";
  r.StatusChangeDate = "2025-03-10T09:00:00+01:00";
  r.BuyerPartyID = "ACC-1";
  r.BuyerPartyName = "Korvane Fiber AB";
  r.SupplierPartyID = "skanova.se";
  r.SupplierPartyName = "Skanova";
  // The second contact is expected with an empty phone and mail, so missing details do not drop a
  // contact.
  r.SupplierContacts = {{"Leverans", "Delivery Desk", "+46 8 1", "d@skanova.se"}, {"Support", "Support", "", ""}};
  // The status body names an agreement, so it alone supplies agreement, offer
  // and date, although the order body is fuller.
  r.BusinessAgreementRef = "AGR-STATUS";
  r.OrderFlow = telia::OrderFlow{
      {{1, "Mottagen", 2, "Klar", "1"}, {0, "Bygg", 0, "", ""}},
      {{"Info", "Planerad", "2025-03-10", "Tekniker bokad"}},
  };
  // An element without amounts is still expected in the list, with zeros, and the order of the
  // elements counts because the vectors are compared item by item.
  r.ProductElements = {
      {"Installation", "New", "", 1500, 0, {{"Typ", "Express"}}},
      {"Servicepaket", "New", "", 0, 0, {}},
      {"Fiber 1G", "Add", "2025-03-09", 0, 399, {}},
  };
  OrderSideDetails a;
  // Lower case here and upper case for the other side: the letter is matched without regard to
  // case but kept as it was written.
  a.Side = "a";
  a.Status = "Active";
  a.Address = AbilityAddress{"Storgatan", "12", "B", "", "", "", "11122", "Stockholm", "6580994", "1628294", "PID-1"};
  a.Contacts = {{"Anvisare", "Åsa", "Öberg", "070-1", "08-2", "asa@example.se", true},
                {"Tekniker", "Bo", "", "", "", "", false}};
  a.NTP = OrderNTP{"NTP-F", "NTP 1", "Källare", "PID-1", "FB-77"};
  a.ProductElements = {{"Kabel", "", "", 250, 0, {}}};
  a.Parameters = {{"Anslutningspunkt", "NTP"}};
  r.ASideDetails = a;
  OrderSideDetails b;
  b.Side = "B";
  // This side is expected with a node and nothing else, so its address, contacts and NTP must stay
  // at their defaults instead of being copied from the first side.
  b.Node = OrderNode{"STHLM-AP1", "01", "S-9", "sthlm-ap1.skanova.se"};
  r.BSideDetails = b;
  r.TotalNRC = 1200.5;
  return r;
}

TEST(OrderResponseTest, OrderStatusDocument) {
  const auto body = testdata::Read("order_status.xml");
  // The general parser has to find the document type itself while the other expects an
  // OrderStatus; both must give the same data, errors and warnings.
  for (const auto& report : {parseOrderResponseWithResult(body), parseOrderStatusWithResult(body)}) {
    EXPECT_TRUE(report.Errors.empty());
    EXPECT_EQ(report.Data, wantOrderStatus());
    // Warnings do not make a document fail: the errors are empty although two values were passed
    // over. The charge "1 200,50" has a space and a comma and is not read as a number, and side C
    // is reported and left out. The vectors are compared whole, so a third warning or another
    // order would also fail.
    EXPECT_EQ(report.Warnings,
              (std::vector<ParseWarning>{{"monthly_charge", "could not parse monthly charge: 1 200,50", "", ""},
                                         {"side", "unknown side: C", "", ""}}));
  }
}

TEST(OrderResponseTest, OrderResponseAndExecutionStatusDocuments) {
  auto ack = parseOrderAcknowledge(testdata::Read("order_response.xml"));
  ASSERT_TRUE(ack.has_value()) << ack.error().Message();
  // No flow, sides or product elements are set, so the parser must not invent any for a plain
  // acknowledgement.
  TWFOrderResponse want_ack;
  want_ack.SupplierOrderID = "SO-9001";
  want_ack.BuyerOrderID = "ORDER-1741338000000000000";
  want_ack.InstanceID = "INST-5501";
  want_ack.Status = "Acknowledged";
  want_ack.BuyerPartyID = "ACC-1";
  want_ack.BuyerPartyName = "Korvane Fiber AB";
  want_ack.SupplierPartyID = "skanova.se";
  want_ack.SupplierPartyName = "Skanova";
  want_ack.BusinessAgreementRef = "AGR-TWF-3Y";
  want_ack.OfferRef = "Multi User";
  want_ack.ExpectedDeliveryDate = "2025-04-06T08:00:00.000Z";
  // Both charges are readable in this document, so both totals are filled, unlike in the status
  // document, where the monthly one is given up with a warning.
  want_ack.TotalNRC = 12500;
  want_ack.TotalMRC = 399.5;
  EXPECT_EQ(*ack, want_ack);

  auto exec = parseExecutionStatus(testdata::Read("execution_status.xml"));
  ASSERT_TRUE(exec.has_value()) << exec.error().Message();
  // BuyerOrderID and ExpectedDeliveryDate are left empty on purpose: they are expected to be
  // missing from the result, not filled from something else.
  TWFOrderResponse want_exec;
  want_exec.SupplierOrderID = "SO-9001";
  want_exec.InstanceID = "INST-5501";  // OrderLineStatus wins over OrderLine
  want_exec.Status = "Complete";       // no Status at all
  // The same time is expected as the status change and, on the next line, as the actual delivery.
  want_exec.StatusChangeDate = "2025-04-04T15:30:00+02:00";
  want_exec.ActualDeliveryDate = "2025-04-04T15:30:00+02:00";
  want_exec.BuyerPartyID = "ACC-1";
  want_exec.BuyerPartyName = "Korvane Fiber AB";
  want_exec.SupplierPartyID = "skanova.se";
  want_exec.SupplierPartyName = "Skanova";
  want_exec.BusinessAgreementRef = "AGR-TWF-3Y";
  want_exec.OfferRef = "Multi User";
  EXPECT_EQ(*exec, want_exec);
}

TEST(OrderResponseTest, BodiesLinesAndStatusesChosenByRule) {
  struct Case {
    std::string name;
    std::string document;
    TWFOrderResponse want;
  };
  // Starts from a default response and sets only what a case is about, so any other field the
  // parser fills makes the comparison fail.
  auto with = [](auto fill) {
    TWFOrderResponse r;
    fill(r);
    return r;
  };
  // A missing status gives InProgress for OrderResponse and OrderStatus, whereas an
  // ExecutionStatus without one counts as Complete. The last case depends on that difference:
  // taking the documents in written order would pick ExecutionStatus and give Complete, but
  // OrderStatus is looked for first, so "new" gives Submitted.
  const std::vector<Case> cases = {
      {"OrderResponse without OrderStatus attribute", "<OrderResponse/>",
       with([](auto& r) { r.Status = "InProgress"; })},
      {"OrderStatus without Status", "<OrderStatus/>", with([](auto& r) { r.Status = "InProgress"; })},
      {"OrderStatus with an empty status-body agreement takes the order body",
       "<OrderStatus><Status>done</Status><OrderBody><BusinessAgreementRef>A1</BusinessAgreementRef><OfferRef>O1"
       "</OfferRef><DeliverySpec><DeliveryDateTime><DateTime1>D1</DateTime1></DeliveryDateTime></DeliverySpec>"
       "</OrderBody><OrderStatusBody><BusinessAgreementRef/><OfferRef>O2</OfferRef></OrderStatusBody></OrderStatus>",
       with([](auto& r) {
         // The choice between the bodies is made once, on the agreement. The one in the status
         // body is empty, so agreement, offer and date all come from the order body: the offer is
         // O1, although the status body has O2. Choosing field by field would have given O2.
         r.Status = "Complete";
         r.BusinessAgreementRef = "A1";
         r.OfferRef = "O1";
         r.ExpectedDeliveryDate = "D1";
       })},
      {"ExecutionStatus with a status",
       "<ExecutionStatus><Status>Rejected</Status><StatusReason>R</StatusReason>"
       "</ExecutionStatus>",
       with([](auto& r) {
         r.Status = "Failed";
         r.StatusReason = "R";
       })},
      {"first document in the fixed order", "<ExecutionStatus/><OrderStatus><Status>new</Status></OrderStatus>",
       with([](auto& r) { r.Status = "Submitted"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseOrderResponse(testdata::InEnvelope(c.document));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(OrderResponseTest, FailuresNameWhatWasMissing) {
  // The parser is a function pointer, so one table can run the general parser and the three
  // specific ones.
  struct Case {
    std::string name;
    core::Result<TWFOrderResponse> (*parse)(std::string_view);
    std::string body;
    std::string want_message;
  };
  // Used twice: in the table for the message, and at the end of the test for the path of the
  // error.
  const std::string ack_only = testdata::InEnvelope(
      "<Response><AcceptanceAcknowledgment><Reference>R</Reference></AcceptanceAcknowledgment></Response>");
  // substr(38) cuts off 38 characters, the length of an XML 1.0 declaration naming UTF-8, so that
  // the ISO-8859-1 one can stand in its place. The first such document is plain ASCII and is still
  // refused, so the declaration alone decides. Where the declaration stays and the text holds
  // 0xe4, the bytes decide: 0xe4 opens a three-byte UTF-8 sequence, and the "r" after it cannot
  // continue one.
  const std::vector<Case> cases = {
      {"acknowledgement only", parseOrderResponse, ack_only,
       "unknown order response type: no OrderResponse, OrderStatus, or ExecutionStatus found"},
      {"acknowledge", parseOrderAcknowledge, testdata::InEnvelope("<OrderStatus/>"),
       "expected OrderResponse but not found"},
      {"status", parseOrderStatus, testdata::InEnvelope("<OrderResponse/>"), "expected OrderStatus but not found"},
      {"execution", parseExecutionStatus, testdata::InEnvelope("<OrderStatus/>"),
       "expected ExecutionStatus but not found"},
      {"bare OrderStatus", parseOrderResponse, "<OrderStatus><Status>done</Status></OrderStatus>",
       "failed to parse SOAP envelope: expected element type <Envelope> but have <OrderStatus>"},
      {"empty body", parseOrderResponse, "", "failed to parse SOAP envelope: EOF"},
      {"Latin-1 declared", parseOrderResponse,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + testdata::InEnvelope("<OrderStatus/>").substr(38),
       "failed to parse SOAP envelope: encoding \"ISO-8859-1\" declared; only UTF-8 is read"},
      {"Latin-1 declared and written", parseOrderResponse,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
           testdata::InEnvelope("<OrderStatus><StatusReason>F\xe4rdig</StatusReason></OrderStatus>").substr(38),
       "failed to parse SOAP envelope: encoding \"ISO-8859-1\" declared; only UTF-8 is read"},
      {"Latin-1 bytes", parseOrderResponse,
       testdata::InEnvelope("<OrderStatus><StatusReason>F\xe4rdig</StatusReason></OrderStatus>"),
       "failed to parse SOAP envelope: invalid UTF-8 at offset"},
      {"NUL character reference", parseOrderResponse,
       testdata::InEnvelope("<OrderStatus><Status>&#0;</Status></OrderStatus>"),
       "failed to parse SOAP envelope: illegal character code U+0000"},
      {"unclosed", parseOrderResponse, "<Envelope><Body>", "failed to parse SOAP envelope: XML syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.parse(c.body);
    ASSERT_FALSE(r.has_value());
    // Every failure in the table has the same code, so the message is what tells them apart.
    testdata::ExpectBackendError(r.error(), backend::kCodeBackendError, c.want_message);
  }
  // The report names where it failed.
  EXPECT_EQ(parseOrderResponseWithResult("").Errors.front().Path, "unmarshal");
  // The envelope could be read here but held no known order document, so the path is "type"; the
  // empty body above fails earlier, at "unmarshal". Calling front() relies on a failed parse
  // leaving at least one error.
  EXPECT_EQ(parseOrderResponseWithResult(ack_only).Errors.front().Path, "type");
}

TEST(OrderStatusTest, MapOrderStatusTable) {
  struct Case {
    std::string text;
    std::string_view want;
  };
  // Text is compared after trimming and without regard to case, so "  ACK  " matches "ack".
  // Anything unknown becomes InProgress instead of an error. The last two rows show that the match
  // is on the whole text: "cancel" is not taken for "cancelled", and the double space in "in
  // progress" is harmless because the fallback has the same result.
  const std::vector<Case> cases = {
      {"ack", kOrderStatusAcknowledged},
      {"  ACK  ", kOrderStatusAcknowledged},
      {"Received", kOrderStatusAcknowledged},
      {"acknowledged", kOrderStatusAcknowledged},
      {"new", kOrderStatusSubmitted},
      {"SUBMITTED", kOrderStatusSubmitted},
      {"done", kOrderStatusComplete},
      {"Executed", kOrderStatusComplete},
      {"complete", kOrderStatusComplete},
      {"\tCompleted\n", kOrderStatusComplete},
      {"error", kOrderStatusFailed},
      {"failed", kOrderStatusFailed},
      {"REJECTED", kOrderStatusFailed},
      {"Canceled", kOrderStatusCancelled},
      {"cancelled", kOrderStatusCancelled},
      {"active", kOrderStatusInProgress},
      {"InProgress", kOrderStatusInProgress},
      {"Processing", kOrderStatusInProgress},
      {"In Progress", kOrderStatusInProgress},
      {"Pending", kOrderStatusInProgress},
      {"", kOrderStatusInProgress},
      {"in  progress", kOrderStatusInProgress},
      {"cancel", kOrderStatusInProgress},
  };
  for (const auto& c : cases) {
    // The quotes make the empty text and the surrounding blanks visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(mapOrderStatus(c.text), c.want);
  }
}

}  // namespace
}  // namespace korvane::telia
