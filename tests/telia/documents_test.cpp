// The outgoing Ability, Order, Cancellation and StatusRequest documents, byte for
// byte against stored documents, and a hostile value in every caller field that
// must come back intact through an XML reader.
#include "internal/backend/telia/ability_request.hpp"
#include "internal/backend/telia/order_documents.hpp"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "tests/telia/telia_testdata.hpp"

namespace korvane::telia {
namespace {

// Settings, stamp and clock are all fixed, because the documents are compared byte for byte and a
// live time or id would change them on each run.
const HeaderSettings kSettings{"korvane.se", "GW1", "nfrattmb", "ACC-1"};
// The three ids lie one millisecond apart and are in UTC. The last field is the same moment as the
// first id, written with the Stockholm offset: 09:00Z is 10:00+01:00.
const HeaderStamp kStamp{"2025-03-07T09:00:00.000Z@korvane.se", "2025-03-07T09:00:00.001Z@korvane.se",
                         "2025-03-07T09:00:00.002Z@korvane.se", "2025-03-07T10:00:00.000+01:00"};
// These stand in when a request leaves its own buyer fields empty. The full requests below use
// BUYER-2, so the two sources can be told apart in the output.
const BuyerDefaults kBuyer{"ACC-1", "Korvane Fiber AB", "CONTACT-7"};

// Friday 7 March 2025, 10:00:00.123456789 in Stockholm.
ZonedInstant fixedNow() {
  const auto* zone = date::locate_zone("Europe/Stockholm");
  // The digits below a millisecond are there to show how finely each document prints the time.
  const auto local =
      date::local_days{date::year{2025} / 3 / 7} + std::chrono::hours{10} + std::chrono::nanoseconds{123456789};
  // to_sys without a choice throws for a local time that is skipped or repeated. 10:00 on 7 March
  // is neither.
  return {zone->to_sys(local), zone};
}

TWFAbilityRequest fullAbilityRequest() {
  TWFAbilityRequest r;
  r.BuyerPartyID = "BUYER-2";
  r.BuyerPartyName = "Buyer Two AB";
  r.ContactID = "C-2";
  r.BusinessAgreementRef = "AGR-TWF-3Y";
  r.CustomerRef = "CUST-REF-9";
  r.ProductName = "Telia Wholesale Fiber Pro";
  r.SelectedOffer = "Single User";
  r.ServicePackage = "SERVICEPAKET_2";
  r.TechInvestigationEmail = "ti@korvane.se";
  // Filled by position, so a field added or moved in the address struct shifts these values
  // without a compile error as long as the types match.
  r.ASideAddress = {"Storgatan", "12", "B", "1", "3", "1203", "11122", "Stockholm", "6580994", "1628294", "PID-1"};
  // The second contact has only a role and a last name, which covers the empty contact fields next
  // to a complete contact.
  r.ASideContacts = {{"Anvisare", "Åsa", "Öberg", "070-1", "08-2", "asa@example.se", true},
                     {"Tekniker", "", "Berg", "", "", "", false}};
  r.ASideInstallNotes = "Ring på porten";
  r.ASideEndCustomer = "Brf Storgatan";
  r.ASideConnectionCable = "Anslutningskabel 5 m";
  r.ASideNTPName = "NTP-1";
  r.PreNotifyContact = AbilityPreNotifyContact{"Åsa Öberg", "asa@example.se", "070-1", 0};
  r.BSideNode = "STHLM-AP1";
  r.BSideSuffix = "01";
  r.BSideFQN = "sthlm-ap1.skanova.se";
  r.BSideContacts = {{"Nod", "Nils", "Nod", "08-9", "", "nod@korvane.se", false}};
  r.BSideInstallNotes = "Rack 4";
  return r;
}

TWFOrderRequest fullOrderRequest() {
  TWFOrderRequest r;
  r.QuoteID = "Q-778899";
  r.BuyerPartyID = "BUYER-2";
  r.BuyerPartyName = "Buyer Two AB";
  r.ContactID = "C-2";
  r.BusinessAgreementRef = "AGR-TWF-3Y";
  r.BuyerOrderID = "PO-123";
  // Ten times 24 hours of elapsed time. It lands on 17 March at 10:00 Stockholm time, because the
  // change to summer time comes later that month.
  r.RequestedDeliveryDate = {fixedNow().Instant + std::chrono::days{10}, fixedNow().Zone};
  r.ASideInstallNotes = "Ring på porten";
  r.ASideEndCustomer = "Brf Storgatan";
  r.ASideContacts = {{"Anvisare", "Åsa", "Öberg", "070-1", "08-2", "asa@example.se", true}};
  r.BSideTrunkID = "TRUNK-1";
  r.BSideFiber = "F-12";
  r.BSideContacts = {{"Nod", "Nils", "Nod", "", "", "", false}};
  r.BSideInstallNotes = "Rack 4";
  r.InvoiceGroup = "IG-1";
  r.CustomerReference = "KUND-1";
  return r;
}

TEST(DocumentsTest, AbilityRequestBytes) {
  // The Ability document takes the bare instant, while the Order builder below also needs the
  // zone, to count days on the local clock.
  const auto now = fixedNow().Instant;
  EXPECT_EQ(buildAbilityRequest(fullAbilityRequest(), kBuyer, kSettings, kStamp, now),
            testdata::Expected("ability_request_full.xml"));
  // Every optional field empty: the A side still goes with an empty install info,
  // an address of empty elements and an empty NTP name; no B side; the client's
  // buyer identity and the default product, offer and reference.
  EXPECT_EQ(buildAbilityRequest(TWFAbilityRequest{}, kBuyer, kSettings, kStamp, now),
            testdata::Expected("ability_request_minimal.xml"));
}

TEST(DocumentsTest, AbilityRequestVariants) {
  const auto now = fixedNow().Instant;
  // Each variant starts from an empty request, changes at most one thing and builds the body
  // without the envelope, so a match cannot come from the header.
  auto body = [&](auto edit) {
    TWFAbilityRequest r;
    edit(r);
    return buildAbilityRequestBody(r, kBuyer, now);
  };
  // Without a customer reference the id is made from the clock in milliseconds: 09:00:00 UTC is
  // 1741338000 seconds, and .123456789 is cut to 123.
  EXPECT_NE(body([](auto&) {}).find("<bd:AbilityId Role=\"buyer\">REF-1741338000123</bd:AbilityId>"),
            std::string::npos);
  // A suffix without a node sends no B side.
  EXPECT_EQ(body([](auto& r) { r.BSideSuffix = "01"; }).find("<Side>B</Side>"), std::string::npos);
  EXPECT_NE(body([](auto& r) {
              r.PreNotifyContact = AbilityPreNotifyContact{"N", "E", "P", 5};
            }).find("<Name>DaysBeforeDeliveryForPreNotification</Name><Value>5</Value>"),
            std::string::npos);
  // Only the ampersand is escaped; the ä goes out as it is, in UTF-8.
  EXPECT_NE(
      body([](auto& r) { r.ASideAddress.Street = "Väg & Bro"; }).find("<StreetAddress>Väg &amp; Bro</StreetAddress>"),
      std::string::npos);
}

TEST(DocumentsTest, OrderDocumentBytes) {
  const ZonedInstant now = fixedNow();
  // An order goes out in two steps: the body is built first, then wrapped in an envelope that
  // names its transaction. Cancellation and status request share the second step.
  EXPECT_EQ(
      buildOrderEnvelope(buildOrderRequestBody(fullOrderRequest(), kBuyer, now), kOrderTransaction, kSettings, kStamp),
      testdata::Expected("order_request_full.xml"));
  // No date: 30 days ahead at the same Stockholm clock time, in UTC (summer time
  // by then: 08:00Z); no order id: the nanoseconds; A side alone; no B side.
  TWFOrderRequest minimal;
  minimal.QuoteID = "Q-1";
  minimal.BusinessAgreementRef = "AGR-1";
  // A fiber is set here although no B side is expected: on its own it is not enough to send one.
  minimal.BSideFiber = "F-12";
  EXPECT_EQ(buildOrderEnvelope(buildOrderRequestBody(minimal, kBuyer, now), kOrderTransaction, kSettings, kStamp),
            testdata::Expected("order_request_default.xml"));
}

TEST(DocumentsTest, CancellationAndStatusRequestBytes) {
  // With the buyer's order id and the reason both empty, the stored document shows what the
  // cancellation carries in their place.
  EXPECT_EQ(
      buildOrderEnvelope(buildCancellationBody("SO-9001", "", "", kBuyer), kCancellationTransaction, kSettings, kStamp),
      testdata::Expected("cancellation_default.xml"));
  // The match runs across the end of one element into the next, so it checks the order as well:
  // the buyer's reference comes directly before the reason.
  EXPECT_NE(buildCancellationBody("SO-1", "PO-1", "Changed plans", kBuyer)
                .find("<BusinessObjectRef Role=\"buyer\">PO-1</BusinessObjectRef><Reason><Specification>"),
            std::string::npos);
  EXPECT_EQ(buildOrderEnvelope(buildStatusRequestBody("SO-9001", kBuyer), kStatusRequestTransaction, kSettings, kStamp),
            testdata::Expected("status_request.xml"));
}

// Every text and attribute value of a parsed document.
std::set<std::string> valuesOf(const std::string& document) {
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(document.data(), document.size());
  // ASSERT needs a function that returns void, so a broken document is reported here and the walk
  // goes on with whatever was parsed.
  EXPECT_TRUE(parsed) << parsed.description() << " at " << parsed.offset;
  std::set<std::string> out;
  struct Walker : pugi::xml_tree_walker {
    // A local struct cannot use the variables of the function around it, so the walker gets a
    // pointer to the set.
    std::set<std::string>* out;
    bool for_each(pugi::xml_node& node) override {
      // The parser has already turned entities back into characters, so &amp; arrives here as &
      // and compares equal to the value that was sent.
      if (node.type() == pugi::node_pcdata) {
        out->insert(node.value());
      }
      for (const auto attr : node.attributes()) {
        out->insert(attr.value());
      }
      // Returning false would end the walk at this node.
      return true;
    }
  } walker;
  walker.out = &out;
  doc.traverse(walker);
  return out;
}

// A value XML must escape in text and in attributes, numbered per field.
std::string hostile(int& n) { return "A&B <c> \"d\" 'e' #" + std::to_string(n++); }

TEST(DocumentsTest, HostileValueInEveryAbilityField) {
  int n = 0;
  std::vector<std::string> sent;
  // Each call gives a new number, so a value that is missing from the document cannot be hidden by
  // another field with the same text. Lookups match whole values, so #1 is not mistaken for #10.
  auto h = [&] {
    sent.push_back(hostile(n));
    return sent.back();
  };
  TWFAbilityRequest r;
  r.BuyerPartyID = h();
  r.BuyerPartyName = h();
  r.ContactID = h();
  r.BusinessAgreementRef = h();
  r.CustomerRef = h();
  r.ProductName = h();
  r.SelectedOffer = h();
  r.ServicePackage = h();
  r.TechInvestigationEmail = h();
  // Three of the address parts stay empty and are therefore not looked for below.
  r.ASideAddress = {h(), h(), h(), "", "", "", h(), h(), h(), h(), h()};
  for (auto* contacts : {&r.ASideContacts, &r.BSideContacts}) {
    contacts->push_back({h(), h(), h(), h(), h(), h(), true});
  }
  r.ASideInstallNotes = h();
  r.ASideEndCustomer = h();
  r.ASideConnectionCable = h();
  r.ASideNTPName = h();
  r.PreNotifyContact = AbilityPreNotifyContact{h(), h(), h(), 2};
  // The node has to be set for the other B side values to show up, since a suffix without a node
  // sends no B side.
  r.BSideNode = h();
  r.BSideSuffix = h();
  r.BSideFQN = h();
  r.BSideInstallNotes = h();
  // The whole envelope is parsed, so one value left unescaped could already break the reading of
  // the document.
  const auto values = valuesOf(buildAbilityRequest(r, kBuyer, kSettings, kStamp, fixedNow().Instant));
  for (const auto& v : sent) {
    EXPECT_TRUE(values.contains(v)) << v;
  }
}

TEST(DocumentsTest, HostileValueInEveryOrderField) {
  int n = 0;
  std::vector<std::string> sent;
  auto h = [&] {
    sent.push_back(hostile(n));
    return sent.back();
  };
  TWFOrderRequest r;
  r.QuoteID = h();
  r.BuyerPartyID = h();
  r.BuyerPartyName = h();
  r.ContactID = h();
  r.BusinessAgreementRef = h();
  r.BuyerOrderID = h();
  r.ASideInstallNotes = h();
  r.ASideEndCustomer = h();
  // The flag is false here and true for the B side contact, so both settings pass through the
  // builder.
  r.ASideContacts = {{h(), h(), h(), h(), h(), h(), false}};
  r.BSideTrunkID = h();
  r.BSideFiber = h();
  r.BSideContacts = {{h(), h(), h(), h(), h(), h(), true}};
  r.BSideInstallNotes = h();
  r.InvoiceGroup = h();
  r.CustomerReference = h();
  auto values =
      valuesOf(buildOrderEnvelope(buildOrderRequestBody(r, kBuyer, fixedNow()), kOrderTransaction, kSettings, kStamp));
  for (const auto& v : sent) {
    EXPECT_TRUE(values.contains(v)) << v;
  }

  // The client's own party settings and the cancellation and status arguments.
  sent.clear();
  const BuyerDefaults buyer{h(), h(), h()};
  const std::string supplier_id = h(), buyer_id = h(), reason = h();
  values = valuesOf(buildOrderEnvelope(buildCancellationBody(supplier_id, buyer_id, reason, buyer),
                                       kCancellationTransaction, kSettings, kStamp));
  for (const auto& v : {buyer.AccountID, buyer.BuyerName, supplier_id, buyer_id, reason}) {
    EXPECT_TRUE(values.contains(v)) << v;
  }
  // A status request takes just the supplier's id and the buyer, so the buyer's order id and the
  // reason are not expected in it.
  values = valuesOf(
      buildOrderEnvelope(buildStatusRequestBody(supplier_id, buyer), kStatusRequestTransaction, kSettings, kStamp));
  for (const auto& v : {buyer.AccountID, buyer.BuyerName, supplier_id}) {
    EXPECT_TRUE(values.contains(v)) << v;
  }
}

}  // namespace
}  // namespace korvane::telia
