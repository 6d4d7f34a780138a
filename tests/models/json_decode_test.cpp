// Reading records back from JSON: stored NodeRef lists, records that round-trip
// through their own JSON form, and malformed input refused with a clear error.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "internal/models/json.hpp"

namespace korvane::models {
namespace {

using namespace std::chrono_literals;

// Parses JSON text with FromJSON and compares either the resulting record or the whole error
// message. The valid and malformed inputs sit in tables. The round-trip test instead fills
// records, writes them with ToJSON and reads them back, so writer and reader are held to the same
// keys. The last tests pin how null or missing keys differ from zero, and how deep an embedded raw
// value may go. Expected times are offsets added to one fixed instant, 2025-03-01T13:05:09Z.
core::TimePoint at(std::chrono::nanoseconds extra = {}) {
  return core::TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + 13h + 5min + 9s + extra;
}

// Keys may come in either order, unknown keys such as "extra" are skipped with their nested value,
// and a null or missing name leaves an empty string. A null element still takes up a place: [
// null, {} ] gives two default references, while a top-level null gives an empty list. The extreme
// ids must arrive exactly, which a detour through double would break for 9223372036854775807.
TEST(JSONDecodeTest, NodeRefLists) {
  struct Case {
    const char* in;
    std::vector<NodeRef> want;
  } cases[] = {
      {R"([{"dp_otype":2917,"dp_oid":123,"name":"MM"},{"dp_oid":5,"dp_otype":2915}])",
       {{2917, 123, "MM"}, {2915, 5, ""}}},
      {R"([{"dp_otype":2917,"dp_oid":9223372036854775807,"name":null,"extra":{"x":[1]}}])",
       {{2917, 9223372036854775807, ""}}},
      {R"([{"dp_otype":-2147483648,"dp_oid":-9223372036854775808}])",
       {{-2147483648, std::numeric_limits<std::int64_t>::min(), ""}}},
      {R"( [ null, {} ] )", {{0, 0, ""}, {0, 0, ""}}},
      {"[]", {}},
      {"null", {}},
      {R"([{"name":"Umeå \u00e5 \"q\""}])", {{0, 0, "Umeå å \"q\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = FromJSON<std::vector<NodeRef>>(c.in);
    // This must stop the test before *got is read, because a failed result holds an error and no
    // list.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// The error text of a parse that must fail.
template <typename T>
std::string errorOf(std::string_view json) {
  auto got = FromJSON<T>(json);
  // The placeholder turns an input that was wrongly accepted into an ordinary text mismatch in the
  // table, and error() is only called when there is an error.
  return got.has_value() ? "<no error>" : got.error().Message();
}

// A value `levels` arrays deep around `inner`: "[[1]]" for (2, "1").
std::string nested(std::size_t levels, std::string_view inner = "") {
  // With an empty inner the innermost array is empty, so nested(2) is "[[]]". A scalar or object
  // passed as inner adds levels of its own to the count, which the depth tests rely on.
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// Each message names the record, then the path to the bad value, then the complaint: the second
// element's id reads "[1].dp_oid", and a field inside nested records
// "supplier.visiting_address.street". Inputs with a NUL byte are given as string_view with an
// explicit length, since a plain C string would end at the NUL and hide what follows. The integer
// cases sit one step beyond the limits, such as 2147483648 for a 32-bit field.
TEST(JSONDecodeTest, MalformedInputIsRefused) {
  struct Case {
    const char* name;
    // The parse runs while the table is being built, before the loop sets its trace. A crash
    // inside FromJSON would therefore not be labelled with the case name.
    std::string got;   // the error text
    const char* want;  // the whole error text, or its start when it ends in "..."
  } cases[] = {
      {"not JSON", errorOf<std::vector<NodeRef>>("not json"),
       "parse NodeRef list: invalid JSON: parse error at line 1, column 2: ..."},
      {"truncated", errorOf<std::vector<NodeRef>>(R"([{"dp_oid":1})"), "parse NodeRef list: invalid JSON: ..."},
      {"trailing text", errorOf<std::vector<NodeRef>>("[] x"), "parse NodeRef list: invalid JSON: ..."},
      {"empty text", errorOf<NodeRef>(""), "parse NodeRef: invalid JSON: ..."},
      {"invalid UTF-8", errorOf<NodeRef>("{\"name\":\"\xff\"}"), "parse NodeRef: invalid JSON: ..."},
      {"NUL and garbage after the value", errorOf<NodeRef>(std::string_view("{\"name\":\"a\"}\0garbage", 21)),
       "parse NodeRef: invalid JSON: NUL byte at offset 12"},
      {"NUL between members", errorOf<NodeRef>(std::string_view("{\"name\":\"a\"\0,\"dp_oid\":1}", 24)),
       "parse NodeRef: invalid JSON: ..."},
      {"raw member one level too deep", errorOf<Area>(R"({"geometry_json":)" + nested(512, "1") + "}"),
       "parse Area: geometry_json: nested deeper than 512 levels"},
      {"raw member 150,000 deep", errorOf<SuccessResponse>(R"({"data":)" + nested(150000) + "}"),
       "parse SuccessResponse: data: nested deeper than 512 levels"},
      {"deep raw member inside a list",
       errorOf<SearchResult>(R"({"areas":[{},{"geometry_json":{"a":)" + nested(600) + "}}]}"),
       "parse SearchResult: areas[1].geometry_json: nested deeper than 512 levels"},
      {"object instead of list", errorOf<std::vector<NodeRef>>(R"({"dp_oid":1})"),
       "parse NodeRef list: expected an array, got object"},
      {"element not an object", errorOf<std::vector<NodeRef>>("[1]"),
       "parse NodeRef list: [0]: expected an object, got number 1"},
      {"id as text", errorOf<std::vector<NodeRef>>(R"([{},{"dp_oid":"12"}])"),
       "parse NodeRef list: [1].dp_oid: expected an integer, got string"},
      {"fractional id", errorOf<std::vector<NodeRef>>(R"([{"dp_oid":1.5}])"),
       "parse NodeRef list: [0].dp_oid: expected an integer, got number 1.5"},
      {"exponent id", errorOf<NodeRef>(R"({"dp_oid":1e3})"),
       "parse NodeRef: dp_oid: expected an integer, got number 1000.0"},
      {"32-bit overflow", errorOf<NodeRef>(R"({"dp_otype":2147483648})"),
       "parse NodeRef: dp_otype: number 2147483648 out of range"},
      {"32-bit underflow", errorOf<NodeRef>(R"({"dp_otype":-2147483649})"),
       "parse NodeRef: dp_otype: number -2147483649 out of range"},
      {"64-bit overflow", errorOf<NodeRef>(R"({"dp_oid":9223372036854775808})"),
       "parse NodeRef: dp_oid: number 9223372036854775808 out of range"},
      {"name as number", errorOf<NodeRef>(R"({"name":5})"), "parse NodeRef: name: expected a string, got number 5"},
      {"top level of wrong kind", errorOf<NodeRef>(R"("x")"), "parse NodeRef: expected an object, got string"},
      {"nested path", errorOf<Node>(R"({"supplier":{"visiting_address":{"street":1}}})"),
       "parse Node: supplier.visiting_address.street: expected a string, got number 1"},
      {"list inside record", errorOf<Area>(R"({"linked_area_nodes":[{"dp_oid":true}]})"),
       "parse Area: linked_area_nodes[0].dp_oid: expected an integer, got boolean"},
      {"boolean as text", errorOf<SuccessResponse>(R"({"success":"yes"})"),
       "parse SuccessResponse: success: expected a boolean, got string"},
      {"error as array", errorOf<ErrorResponse>(R"({"error":[]})"),
       "parse ErrorResponse: error: expected an object, got array"},
      {"float as text", errorOf<TeliaAbilityQuoteInfo>(R"({"total_nrc":"12"})"),
       "parse TeliaAbilityQuoteInfo: total_nrc: expected a number, got string"},
      {"timestamp as number", errorOf<TeliaOrderEvent>(R"({"received_at":0})"),
       "parse TeliaOrderEvent: received_at: expected an RFC 3339 timestamp, got number 0"},
      {"month 13", errorOf<TeliaOrderEvent>(R"({"received_at":"2025-13-01T00:00:00Z"})"),
       "parse TeliaOrderEvent: received_at: malformed RFC 3339 timestamp \"2025-13-01T00:00:00Z\""},
      {"30 February", errorOf<TeliaOrderEvent>(R"({"received_at":"2024-02-30T00:00:00Z"})"),
       "parse TeliaOrderEvent: received_at: malformed RFC 3339 timestamp \"2024-02-30T00:00:00Z\""},
      {"blank instead of T", errorOf<TeliaOrderEvent>(R"({"received_at":"2025-03-01 13:05:09Z"})"),
       "parse TeliaOrderEvent: received_at: malformed RFC 3339 timestamp \"2025-03-01 13:05:09Z\""},
      {"no zone", errorOf<TeliaOrderEvent>(R"({"received_at":"2025-03-01T13:05:09"})"),
       "parse TeliaOrderEvent: received_at: malformed RFC 3339 timestamp \"2025-03-01T13:05:09\""},
      {"ten fractional digits", errorOf<TeliaOrderEvent>(R"({"received_at":"2025-03-01T13:05:09.1234567891Z"})"),
       "parse TeliaOrderEvent: received_at: malformed RFC 3339 timestamp \"2025-03-01T13:05:09.1234567891Z\""},
      {"empty fraction", errorOf<TeliaOrderEvent>(R"({"received_at":"2025-03-01T13:05:09.Z"})"),
       "parse TeliaOrderEvent: received_at: malformed RFC 3339 timestamp \"2025-03-01T13:05:09.Z\""},
      {"offset without colon", errorOf<TeliaOrderEvent>(R"({"received_at":"2025-03-01T13:05:09+0100"})"),
       "parse TeliaOrderEvent: received_at: malformed RFC 3339 timestamp \"2025-03-01T13:05:09+0100\""},
      {"hour 24", errorOf<TeliaOrderEvent>(R"({"received_at":"2025-03-01T24:00:00Z"})"),
       "parse TeliaOrderEvent: received_at: malformed RFC 3339 timestamp \"2025-03-01T24:00:00Z\""},
      {"beyond the representable range", errorOf<TeliaOrderEvent>(R"({"received_at":"9999-12-31T23:59:59Z"})"),
       "parse TeliaOrderEvent: received_at: timestamp \"9999-12-31T23:59:59Z\" out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want = c.want;
    const std::string& got = c.got;
    if (want.ends_with("...")) {
      // Dropping the three dots leaves a prefix to match. "parse NodeRef: invalid JSON: ..." is
      // compared as "parse NodeRef: invalid JSON: ", which leaves the parser's own wording free to
      // differ.
      want.resize(want.size() - 3);
      EXPECT_TRUE(got.starts_with(want)) << got;
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

// An offset is subtracted to reach UTC: 14:05:09.5+01:00 is 13:05:09.5Z, and 08:35:09-04:30
// becomes 13:05:09Z. Fraction digits count from the left, so .12 means 120 ms and not 12. The 1969
// case lies one nanosecond before the epoch: second -1 plus 999999999 ns has to give -1 ns, so the
// fraction is added forwards even when the seconds are negative.
TEST(JSONDecodeTest, TimestampsWithOffsetsAndFractions) {
  struct Case {
    const char* in;
    core::TimePoint want;
  } cases[] = {
      {"2025-03-01T13:05:09Z", at()},
      {"2025-03-01T13:05:09.12Z", at(120ms)},
      {"2025-03-01T13:05:09.123456789Z", at(123456789ns)},
      {"2025-03-01T14:05:09.5+01:00", at(500ms)},
      {"2025-03-01T08:35:09-04:30", at()},
      {"2024-02-29T00:00:00Z", core::TimePoint{std::chrono::sys_days{std::chrono::year{2024} / 2 / 29}}},
      {"1969-12-31T23:59:59.999999999Z", core::TimePoint{-1ns}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Only received_at is given; the other keys of the event may be missing without making the
    // parse fail.
    auto got = FromJSON<TeliaOrderEvent>(std::string(R"({"received_at":")") + c.in + "\"}");
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->ReceivedAt, c.want);
  }
}

// Every record read back from its own JSON form is the record that was written:
// the key lists of writer and reader agree, and no value is lost on the way.
template <typename T>
void expectRoundTrip(const T& value) {
  const std::string text = ToJSON(value);
  // The trace carries the JSON text, because the failing check sits in this shared helper and
  // would not otherwise show which record was being read.
  SCOPED_TRACE(text);
  auto back = FromJSON<T>(text);
  // A failed ASSERT leaves only this helper, so the remaining records of the calling test are
  // still checked.
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_TRUE(*back == value);
  // The second comparison works on text, so it also notices a difference that the record's
  // operator== does not look at.
  EXPECT_EQ(ToJSON(*back), text);
}

// A field left at its default reads back equal even when its key was lost, so only the fields set
// here prove anything. A field added to one of these records needs a non-default value in this
// test, or a mismatch between writer and reader goes unnoticed.
TEST(JSONDecodeTest, RecordsRoundTrip) {
  Organization org;
  org.ID = "o1";
  org.Backend = "cesar2";
  org.BackendID = "1234";
  org.Name = "Stadsnät AB";
  org.Alias = "SN";
  org.OrgNo = "556000-0000";
  org.DpOid = 99;
  org.DpOtype = 2900;
  org.IsSupplier = true;
  org.IsCustomer = true;
  org.CompanyType = "Kommun";
  org.IsNationalOperator = true;
  org.Email = "a@b.se";
  org.Phone = "+46 90 123";
  org.Fax = "-";
  org.Web = "https://x.se/?a<b";
  org.VisitingAddress = Address{"Gatan", "1", "A", "903 25", "Umeå", "AC", "SE", 63.8, 20.2};
  // An address that is present but empty must come back present. Read back as absent, it would
  // make the records unequal.
  org.BillingAddress = Address{};
  // Latitude is zero while longitude is not. The zero must not take its neighbour with it: -0.25
  // has to survive.
  org.PostalAddress = Address{"Box 1", "", "", "1", "", "", "", 0, -0.25};

  Area area;
  area.ID = "a";
  area.Backend = "cesar2";
  area.BackendID = "2913-77";
  area.Type = "dark_fiber";
  area.Supplier = org;
  area.DpOid = 77;
  area.DpOtype = 2913;
  area.DpSubtype = 1;
  // The lists carry different ids, 1 to 9, so a reader that stored one list under another's key
  // would produce unequal areas.
  area.LinkedMeetmeNodes = {{2917, 1, "x"}};
  area.LinkedAreaNodes = {{2915, 2, ""}};
  area.DarkFiberProductsMono = {{2950, 3, ""}};
  area.DarkFiberProductsPair = {{2950, 4, ""}};
  area.EthernetProductsLight = {{2951, 5, ""}};
  area.EthernetProductsMedium = {{2951, 6, ""}};
  area.EthernetProductsPremium = {{2951, 7, ""}};
  area.EthernetProductsAccessMEF = {{2951, 8, ""}};
  area.ActiveWDMProducts = {{2952, 9, ""}};
  // Raw JSON is compared as text, so this value has to be compact already and use number forms
  // that the reader keeps. With blanks, or with 2.50 in place of 2.5, the text that comes back
  // would differ.
  area.GeometryJSON = RawJSON{R"({"type":"Point","coordinates":[674032.5,6580822]})"};

  Node node;
  node.ID = "n";
  node.Type = "area";
  node.Supplier = org;
  node.Address = Address{"Gatan", "2", "", "", "", "", "", 0, 0};
  node.DpOid = 1;
  node.DpOtype = 2915;
  node.DpSubtype = -1;
  node.ObjID = "X1";
  node.Northing = 6580822.123;
  node.Easting = 674032.5;
  node.ConnectionState = "nearnet";
  // Alternating flags expose a swap between neighbouring keys. The record with the opposite
  // pattern at the end of this test gives every flag its other value.
  node.Services = NodeServices{true, false, true, false, true, false, true, false};
  node.PropertyDesignation = "Umeå Haga 1:2";
  node.PropertyType = "MDU";
  node.Remark = "r";
  node.ClosestParentNode = "p";
  node.NearestANodes = {{2915, 8, "A8"}, {2915, 9, ""}};

  Product product;
  product.ID = "p";
  product.Name = "n";
  product.ProductID = "pid";
  product.Type = "ethernet";
  product.Supplier = org;
  // 0.1 has no exact binary form, so the writer must print enough digits for the reader to arrive
  // at the same double.
  product.Pricing = Pricing{1, 0.1, 3, "SEK"};
  product.DeliveryDays = 30;
  product.ContractMonths = 36;
  product.Available = true;
  product.DirectOrder = true;
  product.Supplied = true;
  product.DpOid = 5;
  product.DpOtype = 2951;
  product.DpSubtype = 2;
  product.DpMod = "2025-01-01";
  product.ConnectionState = "On net";
  product.Conditions = "c";
  product.ServiceLevel = "SL1";
  product.FiberPolish = "SC/APC";
  product.FiberPurpose = "fp";
  product.FiberRedundant = true;
  product.FiberOTDR = true;
  product.EthernetBandwidthA = "1 GB/1 GB";
  product.EthernetBandwidthB = "100/100";
  product.EthernetConnectionType = "P-P";
  product.EthernetContactA = "1000Base-X";
  product.EthernetContactB = "1000Base-T";
  product.EthernetVLAN = "v";
  product.WDMCapacity = "10G";
  product.WDMInterface = "i";
  product.WDMType = "t";
  product.WDMRangeMin = 1;
  product.WDMRangeMax = 80000;

  Order order;
  order.ID = "o";
  order.Status = "Submitted";
  order.Address = Address{};
  order.Products = {product, Product{}};
  order.Pricing = Pricing{};
  order.CreatedAt = at();
  order.UpdatedAt = at(1ns);
  // One nanosecond before the base time is 13:05:08.999999999Z, so the second, too, differs from
  // the other two stamps. Any rounding to microseconds would make the order unequal.
  order.DeliveryDate = at(-1ns);

  SearchResult search;
  search.Backend = "telia";
  search.Areas = {area};
  search.Products = {product};
  search.Nodes = {node};
  search.ConnectionPoints = {ConnectionPoint{"onnet", node, 1.5, "s", "S"}};
  search.MatchingAddresses = {MatchingAddress{"Umeå", "Gatan", "1", "A"}};

  // The search result is encoded first and then embedded as raw text. The whole nested answer
  // therefore goes through the handling of raw members and is not decoded into records again.
  SuccessResponse success = NewSuccessResponse(RawJSON{ToJSON(search)});
  success.Meta = Meta{10, 2, 5, 2, "telia"};
  success.Errors = RawJSON{R"([{"code":"X"}])"};

  ErrorResponse failure = NewErrorResponse("API_ERROR", "boom");
  // NewErrorResponse has to set Error for this access to be valid; a default ErrorResponse has
  // none.
  failure.Error->Backend = "cesar2";
  failure.Error->Field = "f";

  // The initialisers follow the declaration order of the fields, and many neighbours are strings.
  // Reordering the members would still compile and still round-trip, with the values sitting in
  // other fields.
  TeliaOrderInfo order_info{"1-SE-A",        "b",  "q", "i",          "Complete",   "r",  at(5ms), "ba", "pn",
                            "Gatan 1, Umeå", 1.25, 2.5, "2025-04-01", "2025-04-02", at(), at(1s)};
  TeliaOrderEvent event{"1-SE-A", "OrderExecuted", "Complete", "r", "m-1", at(7us)};
  // Total and delivery values of 0 are present values here and must come back as set. The default
  // quote further down covers the same members when they are absent.
  TeliaAbilityQuoteInfo quote{
      "1-ABCDEFG",      "br",   "complete",  "Gatan",       "1",  "Umeå", "P1", "BA", "Multi User",
      "SERVICEPAKET_2", "ON-1", "1-QUOTE12", "AB-12345678", true, 0.0,    99.5, 0,    at(),
      at(2s),           at(),   at(3s)};

  expectRoundTrip(org);
  expectRoundTrip(area);
  expectRoundTrip(node);
  expectRoundTrip(product);
  expectRoundTrip(order);
  expectRoundTrip(search);
  expectRoundTrip(success);
  expectRoundTrip(failure);
  expectRoundTrip(ErrorResponse{});
  expectRoundTrip(order_info);
  expectRoundTrip(event);
  expectRoundTrip(quote);
  expectRoundTrip(TeliaAbilityQuoteInfo{});
  expectRoundTrip(NodeServices{false, true, false, true, false, true, false, true});
}

// For optional members, null and a missing key both mean absent, while 0 is a real value:
// total_nrc null and the missing delivery_days stay empty, but total_mrc 0 is set. For the raw
// member, "errors":null gives an empty RawJSON and not the text "null".
TEST(JSONDecodeTest, AbsentAndNullKeepZeroValues) {
  auto quote =
      FromJSON<TeliaAbilityQuoteInfo>(R"({"reference":"R","total_nrc":null,"total_mrc":0,"responded_at":null})");
  ASSERT_TRUE(quote.has_value()) << quote.error().Message();
  EXPECT_EQ(quote->Reference, "R");
  EXPECT_FALSE(quote->TotalNRC.has_value());
  ASSERT_TRUE(quote->TotalMRC.has_value());
  EXPECT_EQ(*quote->TotalMRC, 0.0);
  EXPECT_FALSE(quote->DeliveryDays.has_value());
  EXPECT_FALSE(quote->RespondedAt.has_value());

  auto success = FromJSON<SuccessResponse>(R"({"success":true,"data":{ "b" : [1, 2.50] , "a":null},"errors":null})");
  ASSERT_TRUE(success.has_value()) << success.error().Message();
  EXPECT_TRUE(success->Success);
  // Key order of the raw value survives; its blanks do not.
  EXPECT_EQ(success->Data.text, R"({"b":[1,2.5],"a":null})");
  EXPECT_TRUE(success->Errors.empty());
  EXPECT_FALSE(success->Meta.has_value());
}

// A raw member as deep as the writer embeds is kept whole, never turned into null.
TEST(JSONDecodeTest, RawMembersAtTheDepthLimitSurvive) {
  // All three shapes are exactly 512 levels deep, as a scalar counts as one level: 512 bare
  // arrays, 511 arrays around 1, and 510 arrays around an object that holds 1. One more level is
  // refused, as the malformed cases show with nested(512, "1").
  for (const std::string& raw : {nested(512), nested(511, "1"), nested(510, R"({"a":1})")}) {
    // The length is enough to tell the shapes apart, at 1024, 1023 and 1027 characters, and keeps
    // a thousand brackets out of the trace.
    SCOPED_TRACE(raw.size());
    const std::string text = R"({"success":true,"data":)" + raw + R"(,"errors":null})";
    auto got = FromJSON<SuccessResponse>(text);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Data.text, raw);
    // Writing the record again must reproduce the input in full, which shows that reader and
    // writer accept the same depth.
    EXPECT_EQ(ToJSON(*got), text);
  }
}

}  // namespace
}  // namespace korvane::models
