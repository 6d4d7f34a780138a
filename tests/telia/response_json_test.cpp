// The JSON forms of both responses: stored expected forms, the exact round trip
// (the quote and order stores keep the whole record and must give it back
// unchanged), and what reading refuses.
#include "internal/backend/telia/response_json.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/telia/ability_response.hpp"
#include "internal/backend/telia/order_response.hpp"
#include "tests/telia/telia_testdata.hpp"

namespace korvane::telia {
namespace {

// Checks the encoding against a fixed text, then decodes it and compares the record, then encodes
// the decoded record again. The second text comparison catches what field equality lets through,
// such as a zero that lost its minus sign. A failed ASSERT leaves this helper but not the calling
// test, which runs on.
template <typename T>
void expectExactRoundTrip(const T& record, const std::string& json) {
  EXPECT_EQ(ToJSON(record), json);
  auto back = FromJSON<T>(json);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ(*back, record);
  EXPECT_EQ(ToJSON(*back), json);
}

TEST(ResponseJSONTest, PricedAbilityResponse) {
  auto priced = parseAbilityResponse(testdata::Read("ability_priced.xml"));
  ASSERT_TRUE(priced.has_value()) << priced.error().Message();
  expectExactRoundTrip(*priced, testdata::Expected("ability_priced.json"));
  const std::string json = ToJSON(*priced);
  // An empty text member is left out of the JSON, while the boolean is written even when it is
  // false.
  EXPECT_EQ(json.find("\"Reference\""), std::string::npos);
  EXPECT_NE(json.find("\"IsPending\":false"), std::string::npos);
}

TEST(ResponseJSONTest, PendingAbilityResponse) {
  auto pending = parseAbilityResponse(testdata::Read("ability_pending.xml"));
  ASSERT_TRUE(pending.has_value()) << pending.error().Message();
  expectExactRoundTrip(*pending, testdata::Expected("ability_pending.json"));
}

TEST(ResponseJSONTest, OrderResponses) {
  auto status = parseOrderResponse(testdata::Read("order_status.xml"));
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  expectExactRoundTrip(*status, testdata::Expected("order_status.json"));

  // No flow, no lines, no charges: none of their keys.
  auto bare = parseOrderResponse(testdata::InEnvelope(
      R"(<OrderResponse OrderStatus="ack"><OrderRef Role="supplier">SO-1</OrderRef></OrderResponse>)"));
  ASSERT_TRUE(bare.has_value());
  // The order id comes from the OrderRef whose role is supplier, and the wire status "ack" is
  // stored as "Acknowledged".
  expectExactRoundTrip(*bare, R"({"supplier_order_id":"SO-1","status":"Acknowledged"})");
}

// Texts that need escaping, numbers at the edges of their forms, present but
// empty records: all come back as they went.
TEST(ResponseJSONTest, EdgeValuesRoundTrip) {
  // The space after \x01 ends the hex escape, which would otherwise take in following hex digits.
  // U+2028 is legal unescaped inside a JSON string.
  const std::string hostile = "A&B <c> \"d\" 'e' \\ \t\n\x01 å\u2028";
  TWFAbilityResponse a;
  a.Status = hostile;
  // The sum is 0.30000000000000004, which needs 17 significant digits to come back as the same
  // double. 1e21 is beyond the 64-bit integers, and the minimum int64 has no positive counterpart,
  // so reading its digits first and negating afterwards would overflow.
  a.TotalNRC = 0.1 + 0.2;
  a.TotalMRC = 1e21;
  a.DeliveryDays = std::numeric_limits<std::int64_t>::min();
  // An optional that holds an empty record must come back engaged, since an absent one would
  // compare unequal.
  a.ASideDetails = AbilitySideDetails{};
  a.ASideDetails->Parameters = {{hostile, hostile}, {"", ""}};
  a.Products = {TWFAcceptedProduct{}};
  a.SupplierContact = AbilitySupplierContact{};
  // The expected text is the encoder's own output, so what this call really tests is decoding and
  // encoding again.
  expectExactRoundTrip(a, ToJSON(a));

  TWFOrderResponse o;
  o.StatusReason = hostile;
  // This is the smallest positive double. A reader that rounds it to zero fails the comparison.
  o.TotalMRC = 5e-324;
  o.TotalNRC = -1.5;
  o.OrderFlow = telia::OrderFlow{};
  o.ASideDetails = OrderSideDetails{};
  o.ASideDetails->Address = AbilityAddress{};
  o.ASideDetails->Node = OrderNode{};
  o.SupplierContacts = {OrderContact{}};
  const std::string json = ToJSON(o);
  EXPECT_NE(json.find(R"("order_flow":{})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("a_side_details":{"address":{"Street":"")"), std::string::npos) << json;
  expectExactRoundTrip(o, json);
}

// A refusal names the record type and then the path to the value, with dots between members and
// brackets around array indexes.
TEST(ResponseJSONTest, ReadingRefusesWrongKinds) {
  struct Case {
    std::string json;
    std::string want_message;
  };
  // The hundred brackets are balanced, so it is the depth limit of 64 that refuses them and not
  // the syntax. NaN is not a JSON token and fails before a kind is compared.
  const std::vector<Case> cases = {
      {R"({"IsPending":"yes"})", "parse TWFAbilityResponse: IsPending: expected a boolean, got string"},
      {R"({"DeliveryDays":1.5})", "parse TWFAbilityResponse: DeliveryDays: expected an integer, got number 1.5"},
      {R"({"ASideDetails":{"Parameters":{"a":1}}})",
       "parse TWFAbilityResponse: ASideDetails.Parameters.a: expected a string, got number 1"},
      {R"({"Products":[{"PriceOptions":[{"NRC":"1"}]}]})",
       "parse TWFAbilityResponse: Products[0].PriceOptions[0].NRC: expected a number, got string"},
      {R"({"TotalNRC":NaN})", "parse TWFAbilityResponse: invalid JSON"},
      {std::string(100, '[') + std::string(100, ']'), "parse TWFAbilityResponse: nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = FromJSON<TWFAbilityResponse>(c.json);
    ASSERT_FALSE(r.has_value());
    // Compares the start of the message, so text after the expected part does not fail the case.
    EXPECT_TRUE(r.error().Message().starts_with(c.want_message)) << r.error().Message();
  }
  auto order = FromJSON<TWFOrderResponse>(R"({"a_side_details":{"contacts":[{"IsPreferred":1}]}})");
  ASSERT_FALSE(order.has_value());
  EXPECT_EQ(order.error().Message(),
            "parse TWFOrderResponse: a_side_details.contacts[0].IsPreferred: expected a boolean, got number 1");
  // Unknown keys are ignored; null and missing keys leave the zero value.
  auto lenient = FromJSON<TWFOrderResponse>(R"({"extra":[1],"status":null,"total_nrc":2})");
  ASSERT_TRUE(lenient.has_value());
  // The default record with one charge set shows that the null status left its member untouched,
  // and that the integer 2 is accepted for a floating point member.
  TWFOrderResponse want;
  want.TotalNRC = 2;
  EXPECT_EQ(*lenient, want);
}

}  // namespace
}  // namespace korvane::telia
