// The Ability reply parser on stored replies: pending, priced, not available,
// the soft line status, malformed and strange numbers, unreadable bodies.
#include "internal/backend/telia/ability_response.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"
#include "tests/telia/telia_testdata.hpp"

namespace korvane::telia {
namespace {

using backend::ParseWarning;

// The record expected from ability_priced.xml. It is compared as a whole, so a change to that
// stored reply has to be mirrored here. Fields not set below, such as Reference and IsPending,
// stay at their defaults: a priced reply is not a pending one.
TWFAbilityResponse wantPriced() {
  TWFAbilityResponse r;
  r.Status = "YES";
  r.IsAvailable = true;
  r.IssuedDate = "2025-03-07T10:00:04+01:00";
  r.SupplierQuoteID = "Q-778899";
  r.BuyerQuoteID = "REF-1741338000000";
  r.InstanceID = "INST-5501";
  r.BuyerPartyID = "ACC-1";
  r.BuyerPartyName = "Korvane Fiber AB";
  r.SupplierPartyID = "skanova.se";
  r.SupplierPartyName = "Skanova";
  r.SupplierContact = AbilitySupplierContact{"Kundtjänst", "Order Desk", "+46 8 123 456", "order@skanova.se"};
  r.BusinessAgreementRef = "AGR-TWF-3Y";
  r.DeliveryDays = 42;
  // Price options run years, a text, one-off price, monthly price: {1, "A-1", 15000, 450.25} is
  // one year at 15000 once and 450.25 a month. The second product has no options and is still
  // kept, with an empty list.
  r.Products = {
      {"Fiber 1G", 30, false, {{1, "A-1", 15000, 450.25}, {3, "A-3", 0, 399}}},
      {"Fiber 10G", 55, true, {}},
  };
  r.OrderItems = {
      {"SERVICEPAKET_2", "New", 0, 49, {{"Hours", "24/7"}, {"Level", "second"}}},
      {"Anslutningskabel", "New", 0, 0, {}},
  };
  r.TotalNRC = 12500.5;
  r.TotalMRC = 399;

  AbilitySideDetails a;
  // Lower case here and upper case for the other side below: both spellings are recognised as
  // known sides and neither is normalised, so code that compares Side must allow for both.
  a.Side = "a";
  a.ConnectionType = "NTP";
  a.Address =
      AbilityAddress{"Storgatan", "12", "B", "1", "3", "1203", "11122", "Stockholm", "6580994", "1628294", "PID-1"};
  a.Contacts = {
      {"Anvisare", "Åsa", "Öberg", "070-1", "08-2", "asa@example.se", true},
      {"Tekniker", "Bo", "", "", "", "", false},
  };
  a.OrderItems = {{"Installation", "New", 1500, 0, {}}};
  a.Parameters = {{"Anslutningspunkt", "NTP"}, {"Våning", "2"}};
  a.NTPType = "NTP-F";
  a.NTPName = "NTP Storgatan 12";
  // The second entry has no address at all, which is nullopt and not an AbilityAddress of empty
  // strings. Its two counts are the silent zeros of values that do not read.
  a.AcceptedNTPs = {
      {"NTP-F", "NTP Storgatan 12", 4, 2, "Källare",
       AbilityAddress{"Storgatan", "12", "B", "", "", "", "11122", "Stockholm", "", "", ""}, "PID-1"},
      {"NTP-G", "Spare", 0, 0, "", std::nullopt, ""},
  };
  r.ASideDetails = a;

  // This side is described by a node where the A side has a termination point, so the NTP fields
  // and the contacts stay empty.
  AbilitySideDetails b;
  b.Side = "B";
  b.Node = "STHLM-AP1";
  b.Suffix = "01";
  b.SiteID = "S-9";
  b.FQN = "sthlm-ap1.skanova.se";
  b.AcceptedNodes = {
      {"STHLM-AP1", "01", "S-9", "sthlm-ap1.skanova.se", "primary", "TWF", "PID-N",
       AbilityAddress{"Nodvägen", "1", "", "", "", "", "", "Solna", "", "", ""}},
      {"STHLM-AP2", "", "", "", "secondary", "Other", "", std::nullopt},
  };
  r.BSideDetails = b;
  return r;
}

TEST(AbilityResponseTest, PricedReplyFillsEveryField) {
  // This form of the parser returns the record together with its errors and warnings;
  // parseAbilityResponse, used further down, gives either the record or an error. Warnings are
  // compared as a complete list, so one extra warning fails the test as surely as a missing one.
  const auto report = parseAbilityResponseWithResult(testdata::Read("ability_priced.xml"));
  EXPECT_TRUE(report.Errors.empty());
  EXPECT_EQ(report.Data, wantPriced());
  // The third side (C) is dropped; the free-fibre counts that do not read are 0
  // without a word.
  EXPECT_EQ(report.Warnings, (std::vector<ParseWarning>{{"side", "unknown side: C", "", ""}}));
}

TEST(AbilityResponseTest, AcknowledgmentIsPendingAndWinsOverEverything) {
  struct Case {
    std::string name;
    std::string body;
    std::string want_reference;
  };
  // On its own this document would be an available quote, so it shows whether the acknowledgment
  // really takes precedence.
  const std::string ability = R"(<Ability AbilityStatus="yes"><AbilityLine/></Ability>)";
  const std::vector<Case> cases = {
      {"in the SOAP body, preferred to the NEBI body", testdata::Read("ability_pending.xml"), "ACK-4711"},
      {"in the NEBI body",
       testdata::InEnvelope("<Response><AcceptanceAcknowledgment><Reference>R-2</Reference></AcceptanceAcknowledgment>"
                            "</Response>"),
       "R-2"},
      {"beside a priced document",
       testdata::InEnvelope("<Response><AcceptanceAcknowledgment><Reference>R-3</Reference></AcceptanceAcknowledgment>"
                            "</Response>" +
                            ability),
       "R-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseAbilityResponse(c.body);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // Only the reference and the pending flag are set. If the status or availability of the priced
    // document leaked into the record, the whole-record comparison would fail.
    TWFAbilityResponse want;
    want.Reference = c.want_reference;
    want.IsPending = true;
    EXPECT_EQ(*r, want);
  }
}

TEST(AbilityResponseTest, ReplyKinds) {
  struct Case {
    std::string name;
    std::string ability;  // the NEBI body's content
    bool want_available;
    std::string want_status;
    std::vector<ParseWarning> want_warnings;
  };
  // Availability follows the status on Ability itself; the status on AbilityLine only adds a
  // warning. In the second row "yes" above "partly" is therefore still available. A missing status
  // gives an empty text, not available, and no warning.
  const std::vector<Case> cases = {
      {"not available",
       R"(<Ability AbilityStatus="no"><AbilityLine AbilityStatus="no"/></Ability>)",
       false,
       "no",
       {{"ability_line", "AbilityLine status is not 'yes': no", "", ""}}},
      {"soft line status on an available quote",
       R"(<Ability AbilityStatus="yes"><AbilityLine AbilityStatus="partly"><ProductUseCaseDetails><ServiceInstance>)"
       R"(<QuoteID>Q-1</QuoteID></ServiceInstance></ProductUseCaseDetails></AbilityLine></Ability>)",
       true,
       "yes",
       {{"ability_line", "AbilityLine status is not 'yes': partly", "", ""}}},
      {"no status at all", R"(<Ability/>)", false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = parseAbilityResponseWithResult(testdata::InEnvelope(c.ability));
    EXPECT_TRUE(report.Errors.empty());
    EXPECT_FALSE(report.Data.IsPending);
    EXPECT_EQ(report.Data.IsAvailable, c.want_available);
    EXPECT_EQ(report.Data.Status, c.want_status);
    EXPECT_EQ(report.Warnings, c.want_warnings);
  }
  // The service instance's QuoteID stands in for a missing supplier AbilityId.
  auto r = parseAbilityResponse(testdata::InEnvelope(cases[1].ability));
  // The row is picked by its index, 1, so a row inserted before it in the table would make this
  // check read another reply.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->SupplierQuoteID, "Q-1");
}

// Numbers read strictly; a non-finite charge counts as unreadable, so no NaN or
// infinity ever reaches a record (or the JSON stored from it).
TEST(AbilityResponseTest, MalformedAndStrangeNumbers) {
  struct Case {
    std::string text;
    bool reads;
    double want;
  };
  // Rows that do not read expect 0 plus a warning. The grammar is narrower than that of strtod,
  // which would take " 5", "0x10", "nan" and the leading 5 of "5x". One sign is accepted, as in
  // "+7", but not two, as in "+-1". "1e3" reads as 1000, while "1e400" is beyond the range of a
  // double and is refused instead of becoming infinity.
  const std::vector<Case> cases = {
      {"1200.50", true, 1200.5}, {"-3", true, -3},  {"+7", true, 7},   {"1e3", true, 1000},     {"-0", true, 0},
      {" 5", false, 0},          {"5 ", false, 0},  {"5x", false, 0},  {"1 200,50", false, 0},  {"1200,50", false, 0},
      {"NaN", false, 0},         {"nan", false, 0}, {"Inf", false, 0}, {"-Infinity", false, 0}, {"1e400", false, 0},
      {"0x10", false, 0},        {"+-1", false, 0}, {".", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("charge \"" + c.text + "\"");
    // The same text goes into both charges, so one row checks both fields. Neither element carries
    // an AbilityStatus, which keeps line status warnings out of the expected lists.
    const auto report = parseAbilityResponseWithResult(testdata::InEnvelope(
        "<Ability><AbilityLine><ProductUseCaseDetails><ServiceInstance><OneOffCharge>" + c.text +
        "</OneOffCharge><MonthlyRecurringCharge>" + c.text +
        "</MonthlyRecurringCharge></ServiceInstance></ProductUseCaseDetails></AbilityLine></Ability>"));
    EXPECT_TRUE(report.Errors.empty());
    EXPECT_EQ(report.Data.TotalNRC, c.want);
    EXPECT_EQ(report.Data.TotalMRC, c.want);
    // Negative zero equals zero under ==, so the comparisons above cannot tell them apart; only
    // the sign bit shows that "-0" lost its sign.
    EXPECT_EQ(std::signbit(report.Data.TotalNRC), std::signbit(c.want));  // "-0" reads as 0
    if (c.reads) {
      EXPECT_TRUE(report.Warnings.empty());
    } else {
      // The one-off charge is converted before the monthly one, and the warnings keep that order.
      // Each quotes the text as received, spaces included.
      EXPECT_EQ(report.Warnings,
                (std::vector<ParseWarning>{{"one_off_charge", "could not parse one-off charge: " + c.text, "", ""},
                                           {"monthly_charge", "could not parse monthly charge: " + c.text, "", ""}}));
    }
  }
}

TEST(AbilityResponseTest, NumbersOfProductsItemsAndDurations) {
  // Whitespace inside the elements is part of the input: the padded name and the space before 30
  // are both tested below.
  const auto report = parseAbilityResponseWithResult(testdata::InEnvelope(R"(
    <Ability>
      <AbilityBody><DeliverySpec><DeliveryDateTime><Duration>42 days</Duration></DeliveryDateTime></DeliverySpec></AbilityBody>
      <AbilityLine><ProductUseCaseDetails><ServiceInstance>
        <AcceptedProductList><AcceptedProduct>
          <Name> P1 </Name><DeliveryTime> 30</DeliveryTime>
          <BindingTimePriceItems>
            <PriceItem><Years>3</Years><NRC></NRC><MRC>Inf</MRC></PriceItem>
            <PriceItem><Years>x</Years><NRC>100</NRC><MRC>200</MRC></PriceItem>
          </BindingTimePriceItems>
        </AcceptedProduct></AcceptedProductList>
        <OrderItem><Name>I1</Name><NRC></NRC><MRC>NaN</MRC></OrderItem>
      </ServiceInstance></ProductUseCaseDetails></AbilityLine>
    </Ability>)"));
  EXPECT_TRUE(report.Errors.empty());
  const auto& r = report.Data;
  // "42 days" is not a bare integer. It is refused whole, so the leading 42 is not used and the
  // field stays 0.
  EXPECT_EQ(r.DeliveryDays, 0);
  ASSERT_EQ(r.Products.size(), 1u);
  // The name is trimmed, but the delivery time beside it is not: " 30" keeps its space and so
  // fails to read.
  EXPECT_EQ(r.Products[0].Name, "P1");
  EXPECT_EQ(r.Products[0].DeliveryDays, 0);
  // A bad number zeroes its own field and the rest of the option survives. The first row keeps its
  // 3 years beside an empty NRC and an infinite MRC, giving {3, "", 0, 0}; the second loses the
  // years "x" but keeps 100 and 200.
  EXPECT_EQ(r.Products[0].PriceOptions, (std::vector<AbilityPriceOption>{{3, "", 0, 0}, {0, "", 100, 200}}));
  ASSERT_EQ(r.OrderItems.size(), 1u);
  EXPECT_EQ(r.OrderItems[0].NRC, 0);
  EXPECT_EQ(r.OrderItems[0].MRC, 0);
  // An empty price NRC warns (every price conversion is tried); an empty order
  // item NRC does not. Warning texts name the product as received.
  EXPECT_EQ(report.Warnings, (std::vector<ParseWarning>{
                                 {"delivery_duration", "could not parse delivery duration: 42 days", "", ""},
                                 {"product_delivery", "could not parse delivery time for  P1 :  30", "", ""},
                                 {"price_nrc", "could not parse NRC for  P1 : ", "", ""},
                                 {"price_mrc", "could not parse MRC for  P1 : Inf", "", ""},
                                 {"price_years", "could not parse years for  P1 : x", "", ""},
                                 {"order_item_mrc", "could not parse MRC for I1: NaN", "", ""},
                             }));
}

TEST(AbilityResponseTest, UnreadableAnswersAreBackendErrors) {
  struct Case {
    std::string name;
    std::string body;
    std::string want_message;
  };
  // The offsets count bytes from 0: the opening tags take 10 + 6 + 6 + 9 + 16 = 47 bytes, so the
  // bad byte, or the start of the character reference, sits at 47. The UTF-16 row passes its
  // length, 10, because the text holds NUL bytes and a plain literal would end after three. An
  // acknowledgment with an empty reference counts as no acknowledgment, so it ends in the same
  // error as an unknown element.
  const std::vector<Case> cases = {
      {"empty body", "", "failed to parse SOAP envelope: EOF"},
      {"not XML", "Service Unavailable", "failed to parse SOAP envelope: "},
      {"not an envelope", "<Ability AbilityStatus=\"yes\"/>",
       "failed to parse SOAP envelope: expected element type <Envelope> but have <Ability>"},
      {"another encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Envelope><Body><Body><Ability/></Body></Body></Envelope>",
       "failed to parse SOAP envelope: encoding \"ISO-8859-1\" declared; only UTF-8 is read"},
      {"UTF-16", std::string("\xFF\xFE<\0E\0n\0v\0", 10),
       "failed to parse SOAP envelope: encoding \"UTF-16LE\" found; only UTF-8 is read"},
      {"invalid UTF-8",
       "<Envelope><Body><Body><Ability><IssuedDateTime>\xff</IssuedDateTime></Ability></Body></Body></Envelope>",
       "failed to parse SOAP envelope: invalid UTF-8 at offset 47"},
      {"a character XML forbids",
       "<Envelope><Body><Body><Ability><IssuedDateTime>&#1;</IssuedDateTime></Ability></Body></Body></Envelope>",
       "failed to parse SOAP envelope: illegal character code U+0001 at offset 47"},
      {"acknowledgment without reference",
       testdata::InEnvelope("<Response><AcceptanceAcknowledgment><Reference/></AcceptanceAcknowledgment></Response>"),
       "no Ability or AcceptanceAcknowledgment found in response"},
      {"neither", testdata::InEnvelope("<Something/>"), "no Ability or AcceptanceAcknowledgment found in response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseAbilityResponse(c.body);
    ASSERT_FALSE(r.has_value());
    testdata::ExpectBackendError(r.error(), backend::kCodeBackendError, c.want_message);
    // Err stays unset in these rows: the code and the message alone describe the failure.
    EXPECT_FALSE(testdata::BackendErrorOf(r.error()).Err.has_value());
  }
}

}  // namespace
}  // namespace korvane::telia
