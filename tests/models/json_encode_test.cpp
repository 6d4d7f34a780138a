// The JSON forms of the records, byte for byte: key order, the omitted-when-empty
// rule, null for absent values, timestamps and embedded raw JSON.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "internal/models/json.hpp"

namespace korvane::models {
namespace {

using namespace std::chrono_literals;

// 2025-03-01T13:05:09Z plus `extra`.
core::TimePoint stampAt(std::chrono::nanoseconds extra = {}) {
  // The date is midnight UTC, and it is converted to core::TimePoint before the time of day is
  // added, so `extra` keeps its nanoseconds. stampAt(120ms) is 13:05:09.12Z.
  return core::TimePoint{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1}} + 13h + 5min + 9s + extra;
}

// Both texts are owned strings, because the tables fill them from temporaries that are gone before
// runCases reads them. The encoding is already done by then, so the loop only compares.
struct Case {
  const char* name;
  std::string got;
  std::string want;
};

void runCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison covers the whole text, so a moved key fails just like a wrong value. EXPECT
    // lets the remaining cases run after a failure.
    EXPECT_EQ(c.got, c.want);
  }
}

// The envelope keys follow different rules. "data" and "errors" are written even when empty, as
// null, whereas "meta" and "error" disappear when unset. Within an error the message stays even
// when empty, but an empty code, backend or field is left out.
TEST(JSONEncodeTest, Envelopes) {
  SuccessResponse listed = NewSuccessResponse(RawJSON{"[1,2]"});
  // Three items at two a page need two pages. The test sets TotalPages itself, so it checks the
  // writing of the number and not its calculation. The empty Backend must leave no key behind.
  listed.Meta = Meta{.Total = 3, .Page = 1, .PageSize = 2, .TotalPages = 2, .Backend = ""};
  SuccessResponse with_backend = NewSuccessResponse(RawJSON{R"({"a":1})"});
  // A Meta that is present writes its four counters even at 0; only its backend is optional.
  with_backend.Meta = Meta{.Total = 0, .Page = 0, .PageSize = 0, .TotalPages = 0, .Backend = "cesar2"};
  with_backend.Errors = RawJSON{R"(["late"])"};
  ErrorResponse detailed;
  detailed.Error = Error{.Code = "", .Message = "", .Backend = "telia", .Field = "street"};

  runCases({
      {"success without data or meta", ToJSON(NewSuccessResponse(RawJSON{})),
       R"({"success":true,"data":null,"errors":null})"},
      {"success with a record as data",
       ToJSON(NewSuccessResponse(RawJSON{ToJSON(NodeRef{.DpOtype = 1, .DpOid = 2, .Name = ""})})),
       R"({"success":true,"data":{"dp_otype":1,"dp_oid":2},"errors":null})"},
      {"list answer with meta", ToJSON(listed),
       R"({"success":true,"data":[1,2],"meta":{"total":3,"page":1,"page_size":2,"total_pages":2},"errors":null})"},
      {"meta zeros written, backend and errors set", ToJSON(with_backend),
       R"({"success":true,"data":{"a":1},"meta":{"total":0,"page":0,"page_size":0,"total_pages":0,"backend":"cesar2"},"errors":["late"]})"},
      {"error answer", ToJSON(NewErrorResponse("API_ERROR", "boom")),
       R"({"success":false,"error":{"code":"API_ERROR","message":"boom"}})"},
      {"error answer without error", ToJSON(ErrorResponse{}), R"({"success":false})"},
      {"error with empty code and message", ToJSON(detailed),
       R"({"success":false,"error":{"message":"","backend":"telia","field":"street"}})"},
  });
}

TEST(JSONEncodeTest, AddressesAndReferences) {
  const Address full{.Street = "Storgatan",
                     .Number = "1",
                     .Entrance = "B",
                     .PostalCode = "903 25",
                     .City = "Umeå",
                     .County = "Västerbotten",
                     .Country = "SE",
                     .Latitude = 63.8258,
                     .Longitude = 20.263};
  Address negative_zero;
  // -0.0 compares equal to 0.0, so a plain comparison with zero leaves the key out. A test on the
  // sign or the bits would write it.
  negative_zero.Latitude = -0.0;

  runCases({
      {"address at 0,0 has no position keys", ToJSON(Address{}),
       R"({"street":"","number":"","postal_code":"","city":"","country":""})"},
      {"negative zero counts as empty", ToJSON(negative_zero),
       R"({"street":"","number":"","postal_code":"","city":"","country":""})"},
      {"full address", ToJSON(full),
       R"({"street":"Storgatan","number":"1","entrance":"B","postal_code":"903 25","city":"Umeå",)"
       R"("county":"Västerbotten","country":"SE","latitude":63.8258,"longitude":20.263})"},
      {"node ref without name", ToJSON(NodeRef{.DpOtype = 2917, .DpOid = 4711, .Name = ""}),
       R"({"dp_otype":2917,"dp_oid":4711})"},
      {"node ref with oid 0 keeps both numbers", ToJSON(NodeRef{}), R"({"dp_otype":0,"dp_oid":0})"},
      {"node ref with name", ToJSON(NodeRef{.DpOtype = 2915, .DpOid = -1, .Name = "Nod <A> & B"}),
       R"({"dp_otype":2915,"dp_oid":-1,"name":"Nod \u003cA\u003e \u0026 B"})"},
      {"list of refs", ToJSON(std::vector<NodeRef>{{1, 2, ""}, {3, 4, "x"}}),
       R"([{"dp_otype":1,"dp_oid":2},{"dp_otype":3,"dp_oid":4,"name":"x"}])"},
      {"empty list at top level", ToJSON(std::vector<NodeRef>{}), "[]"},
      {"services all written", ToJSON(NodeServices{.DarkFiber = true, .Ethernet = false, .WDM = true}),
       R"({"dark_fiber":true,"ethernet":false,"wdm":true,"site_access":false,"power":false,)"
       R"("redundancy":false,"pipe_and_duct":false,"pole":false})"},
  });
}

// Empty values are dropped key by key and not by type: is_customer is written when false, but
// is_national_operator only when true. Numbers such as dp_oid and texts such as org_no go when
// zero or empty, whereas id, backend, backend_id and name remain.
TEST(JSONEncodeTest, OrganizationsAreasAndNodes) {
  Organization org;
  org.ID = "";
  org.Backend = "cesar2";
  org.BackendID = "1234";
  org.Name = "Stadsnät AB";
  org.OrgNo = "556000-0000";
  org.DpOid = 99;
  org.DpOtype = 2900;
  org.IsSupplier = true;
  org.IsNationalOperator = true;
  org.Web = "https://example.se/?a=1&b=2";
  // An address that is set is written as an object even though its texts are empty. The visiting
  // and postal addresses are not set and get no key.
  org.BillingAddress = Address{};

  Area area;
  area.Backend = "cesar2";
  area.BackendID = "2913-77";
  area.Type = "dark_fiber";
  area.Name = "Centrum";
  // An area's supplier is written as an object even when nothing in it is set, so one filled field
  // is enough to tell this case from the empty area.
  area.Supplier.BackendID = "1234";
  area.DpOid = 77;
  area.DpOtype = 2913;
  // Only three of the area's lists are filled. The empty ones must leave no key at all, neither []
  // nor null.
  area.LinkedMeetmeNodes = {{2917, 1, ""}};
  area.DarkFiberProductsPair = {{2950, 5, "Par"}};
  area.ActiveWDMProducts = {{2952, 6, ""}};
  // Compaction removes blanks and line breaks outside strings but copies number tokens unchanged,
  // so 1e3 stays 1e3. The reader, by contrast, writes numbers anew.
  area.GeometryJSON = RawJSON{R"( { "type" : "Polygon",
      "coordinates" : [ [ [674032, 6580822.5], [ 1e3 , -2 ] ] ] } )"};

  Node node;
  node.Backend = "cesar2";
  node.BackendID = "2917-1";
  node.Type = "meetme";
  node.Name = "MM Centrum";
  node.Supplier.Name = "Stadsnät AB";
  node.Address = Address{.Street = "Kyrkogatan",
                         .Number = "",
                         .Entrance = "",
                         .PostalCode = "",
                         .City = "",
                         .County = "",
                         .Country = "",
                         .Latitude = 0,
                         .Longitude = 0};
  node.DpOid = 1;
  node.DpOtype = 2917;
  node.DpSubtype = 3;
  node.ObjID = "MM001";
  node.Northing = 6580822.25;
  // A whole number held in a floating-point field is written without a decimal part, as 674032,
  // while the northing keeps its .25.
  node.Easting = 674032;
  node.ConnectionState = "onnet";
  // Services that are set write all their flags, even when each one is false. That differs from a
  // node without services, which would lose the key.
  node.Services = NodeServices{};
  // The line break has to appear as the two characters \n in the output, since JSON forbids a raw
  // control character inside a string.
  node.Remark = "line1\nline2";
  node.NearestANodes = {{2915, 8, "A8"}};

  runCases({
      {"organisation", ToJSON(org),
       R"({"id":"","backend":"cesar2","backend_id":"1234","name":"Stadsnät AB","org_no":"556000-0000",)"
       R"("dp_oid":99,"dp_otype":2900,"is_supplier":true,"is_customer":false,"is_national_operator":true,)"
       R"("web":"https://example.se/?a=1\u0026b=2","billing_address":{"street":"","number":"","postal_code":"","city":"","country":""}})"},
      {"empty organisation", ToJSON(Organization{}),
       R"({"id":"","backend":"","backend_id":"","name":"","is_supplier":false,"is_customer":false})"},
      {"area with empty supplier keeps the supplier object", ToJSON(Area{}),
       R"({"id":"","backend":"","backend_id":"","type":"","name":"",)"
       R"("supplier":{"id":"","backend":"","backend_id":"","name":"","is_supplier":false,"is_customer":false}})"},
      {"area with lists and compacted geometry", ToJSON(area),
       R"({"id":"","backend":"cesar2","backend_id":"2913-77","type":"dark_fiber","name":"Centrum",)"
       R"("supplier":{"id":"","backend":"","backend_id":"1234","name":"","is_supplier":false,"is_customer":false},)"
       R"("dp_oid":77,"dp_otype":2913,"linked_meetme_nodes":[{"dp_otype":2917,"dp_oid":1}],)"
       R"("dark_fiber_products_pair":[{"dp_otype":2950,"dp_oid":5,"name":"Par"}],)"
       R"("active_wdm_products":[{"dp_otype":2952,"dp_oid":6}],)"
       R"("geometry_json":{"type":"Polygon","coordinates":[[[674032,6580822.5],[1e3,-2]]]}})"},
      {"node", ToJSON(node),
       R"({"id":"","backend":"cesar2","backend_id":"2917-1","type":"meetme","name":"MM Centrum",)"
       R"("supplier":{"id":"","backend":"","backend_id":"","name":"Stadsnät AB","is_supplier":false,"is_customer":false},)"
       R"("address":{"street":"Kyrkogatan","number":"","postal_code":"","city":"","country":""},)"
       R"("dp_oid":1,"dp_otype":2917,"dp_subtype":3,"obj_id":"MM001","northing":6580822.25,"easting":674032,)"
       R"("connection_state":"onnet","services":{"dark_fiber":false,"ethernet":false,"wdm":false,"site_access":false,)"
       R"("power":false,"redundancy":false,"pipe_and_duct":false,"pole":false},"remark":"line1\nline2",)"
       R"("nearest_a_nodes":[{"dp_otype":2915,"dp_oid":8,"name":"A8"}]})"},
  });
}

TEST(JSONEncodeTest, RawGeometryIsCompactedOrNull) {
  struct RawCase {
    const char* raw;
    const char* want;  // the geometry_json value; nullptr: key left out
  } cases[] = {
      {"", nullptr},
      {R"({"a b" : " c d "})", R"({"a b":" c d "})"},
      {"\t[ true ,false, null ]\r\n", "[true,false,null]"},
      {R"("<&>")", R"("\u003c\u0026\u003e")"},
      {"\"sep\xE2\x80\xA8\"", R"("sep\u2028")"},
      {R"(["\u00e5\n\"\\\/"])", R"(["\u00e5\n\"\\\/"])"},
      {"-0.5e-7", "-0.5e-7"},
      {"{}", "{}"},
      {"[[]]", "[[]]"},
      {R"({"a":})", "null"},
      {"[1,]", "null"},
      {"01", "null"},
      {"\"abc", "null"},
      {R"({"a" 1})", "null"},
      {"tru", "null"},
      {"1 2", "null"},
      {R"("\x")", "null"},
      {R"("\u12")", "null"},
      {"\"tab\there\"", "null"},
      {"-", "null"},
      {"1.", "null"},
      {".5", "null"},
      {"1e", "null"},
      {"{\"a\":1}}", "null"},
  };
  for (const auto& c : cases) {
    // Invalid text also goes through the trace, which names the failing row when several rows
    // expect the same null.
    SCOPED_TRACE(c.raw);
    Area area;
    area.GeometryJSON = RawJSON{c.raw};
    const std::string got = ToJSON(area);
    const std::string prefix =
        R"({"id":"","backend":"","backend_id":"","type":"","name":"",)"
        R"("supplier":{"id":"","backend":"","backend_id":"","name":"","is_supplier":false,"is_customer":false})";
    // The expected text is the empty area with its closing brace held back, because geometry_json
    // is the last key and has to come just before that brace.
    EXPECT_EQ(got, c.want == nullptr ? prefix + "}" : prefix + ",\"geometry_json\":" + c.want + "}");
  }
}

// Each bracket pair is one level, so 512 pairs pass unchanged and the 513th turns the whole value
// into null. Nothing is cut off at the limit, since a shortened value would pass for real data.
TEST(JSONEncodeTest, RawNestingLimit) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(ToJSON(RawJSON{nested(512)}), nested(512));
  EXPECT_EQ(ToJSON(RawJSON{nested(513)}), "null");
}

// A product writes delivery_days, contract_months, available and direct_order even at 0 or false.
// Supplied, fiber_redundant and fiber_otdr appear only when true, and the dp numbers only when not
// zero.
TEST(JSONEncodeTest, ProductsAndOrders) {
  Product product;
  product.Backend = "cesar2";
  product.BackendID = "2950-5";
  product.Name = "Svartfiber par";
  product.Type = "dark_fiber";
  // Pricing that is set writes its zero amounts too: Installation 0 appears as "installation":0,
  // where a product without pricing has no such object.
  product.Pricing = Pricing{.OneTime = 15000, .Monthly = 1250.5, .Installation = 0, .Currency = "SEK"};
  product.DeliveryDays = 0;
  product.Available = true;
  product.Supplied = false;
  product.DpOid = 5;
  product.DpOtype = 2950;
  product.DpSubtype = 2;
  product.FiberRedundant = true;
  // The two ends of the range are judged separately: the minimum is left at 0 and gets no key, but
  // the maximum is still written.
  product.WDMRangeMax = 80000;

  Product with_supplier;
  // A product's supplier is optional, unlike an area's. Setting it to an empty Organization is
  // what makes the key appear.
  with_supplier.Supplier = Organization{};
  with_supplier.Supplied = true;
  with_supplier.FiberOTDR = true;
  with_supplier.EthernetVLAN = "untagged";

  // An order without products keeps the key and writes null, where the lists of an area or a
  // search result would drop it. Readers of this form must accept null in place of an array.
  Order order;
  order.Status = "Submitted";
  order.CreatedAt = stampAt();
  // Trailing zeros of the fraction are dropped, so 120 ms gives .12, and a whole second gives no
  // fraction at all.
  order.UpdatedAt = stampAt(120ms);
  // The copy is taken after the status and both stamps are set, so the two expected texts share
  // them and differ only in what is added below.
  Order delivered = order;
  delivered.Products = {Product{}};
  // One nanosecond needs all nine digits, .000000001, so the zeros in front of the last digit must
  // be kept.
  delivered.DeliveryDate = stampAt(1ns);
  delivered.Address = Address{};

  runCases({
      {"product", ToJSON(product),
       R"({"id":"","backend":"cesar2","backend_id":"2950-5","name":"Svartfiber par","type":"dark_fiber",)"
       R"("pricing":{"one_time":15000,"monthly":1250.5,"installation":0,"currency":"SEK"},)"
       R"("delivery_days":0,"contract_months":0,"available":true,"direct_order":false,)"
       R"("dp_oid":5,"dp_otype":2950,"dp_subtype":2,"fiber_redundant":true,"wdm_range_max":80000})"},
      {"product with supplier and flags", ToJSON(with_supplier),
       R"({"id":"","backend":"","backend_id":"","name":"","type":"",)"
       R"("supplier":{"id":"","backend":"","backend_id":"","name":"","is_supplier":false,"is_customer":false},)"
       R"("delivery_days":0,"contract_months":0,"available":false,"direct_order":false,"supplied":true,)"
       R"("fiber_otdr":true,"ethernet_vlan":"untagged"})"},
      {"order without products writes null", ToJSON(order),
       R"({"id":"","backend":"","backend_id":"","status":"Submitted","products":null,)"
       R"("created_at":"2025-03-01T13:05:09Z","updated_at":"2025-03-01T13:05:09.12Z"})"},
      {"order with products and delivery date", ToJSON(delivered),
       R"({"id":"","backend":"","backend_id":"","status":"Submitted",)"
       R"("address":{"street":"","number":"","postal_code":"","city":"","country":""},)"
       R"("products":[{"id":"","backend":"","backend_id":"","name":"","type":"","delivery_days":0,)"
       R"("contract_months":0,"available":false,"direct_order":false}],)"
       R"("created_at":"2025-03-01T13:05:09Z","updated_at":"2025-03-01T13:05:09.12Z",)"
       R"("delivery_date":"2025-03-01T13:05:09.000000001Z"})"},
  });
}

// Every list of a search result is optional in the output, which is why a result with only a
// backend shrinks to a single key. The two matching addresses show that number and entrance go
// when empty, while city and street are written.
TEST(JSONEncodeTest, SearchResults) {
  SearchResult result;
  result.Backend = "telia";
  result.MatchingAddresses = {MatchingAddress{.City = "Umeå", .Street = "Storgatan", .Number = "", .Entrance = ""},
                              MatchingAddress{.City = "Umeå", .Street = "Storgatan", .Number = "1", .Entrance = "A"}};
  ConnectionPoint point{
      .Status = "nearnet", .NearestNode = std::nullopt, .DistanceM = 12.5, .SupplierID = "", .SupplierName = "X"};
  // A distance of 0 leaves out distance_meters, so the output does not separate a point at zero
  // distance from one whose distance was never set. Status and both supplier texts stay even when
  // empty.
  ConnectionPoint bare{.Status = "", .NearestNode = std::nullopt, .DistanceM = 0, .SupplierID = "", .SupplierName = ""};
  result.ConnectionPoints = {point, bare};

  SearchResult bare_result;
  bare_result.Backend = "telia";

  runCases({
      {"search result with only a backend", ToJSON(bare_result), R"({"backend":"telia"})"},
      {"search result with lists", ToJSON(result),
       R"({"backend":"telia","connection_points":[)"
       R"({"status":"nearnet","distance_meters":12.5,"supplier_id":"","supplier_name":"X"},)"
       R"({"status":"","supplier_id":"","supplier_name":""}],)"
       R"("matching_addresses":[{"city":"Umeå","street":"Storgatan"},)"
       R"({"city":"Umeå","street":"Storgatan","number":"1","entrance":"A"}]})"},
  });
}

// These records treat zero in different ways. A quote's totals and delivery days are optional, so
// 0 is written and only an absent value is dropped. An order that leaves its totals untouched
// writes neither of them. The last case pins the text for a default received_at,
// 0001-01-01T00:00:00Z.
TEST(JSONEncodeTest, TeliaRecords) {
  TeliaAbilityQuoteInfo quote;
  quote.Reference = "1-ABCDEFG";
  quote.Status = "complete";
  quote.Street = "Storgatan";
  quote.City = "Umeå";
  quote.BusinessAgreement = "BA-1";
  quote.SelectedOffer = "Multi User";
  quote.ServicePackage = "SERVICEPAKET_2";
  // Assigning 0.0 makes the value present, so "total_nrc":0 has to be written. Testing the number
  // and not its presence would lose a price of zero.
  quote.TotalNRC = 0.0;
  quote.TotalMRC = 0.0;
  quote.DeliveryDays = 0;
  quote.RequestedAt = stampAt(123456789ns);
  quote.CreatedAt = stampAt();
  quote.UpdatedAt = stampAt(500ms);

  TeliaAbilityQuoteInfo unpriced = quote;
  // reset() makes the members absent again. Assigning 0 here would give the same keys as the first
  // quote.
  unpriced.TotalNRC.reset();
  unpriced.TotalMRC.reset();
  unpriced.DeliveryDays.reset();
  // Adding a second moves the stamp to 13:05:10Z with no fraction. The key must land between
  // requested_at and created_at, whatever the order of these assignments.
  unpriced.RespondedAt = stampAt(1s);
  unpriced.BSideNode = "ON-1";
  unpriced.Number = "12B";

  TeliaOrderInfo order;
  order.SupplierOrderID = "1-SE-AB12";
  order.Status = "Submitted";
  order.CreatedAt = stampAt();
  order.UpdatedAt = stampAt();
  // The copy keeps the ids, status and stamps, so the priced case differs by the four added keys
  // alone. buyer_order_id is empty in both and is still written.
  TeliaOrderInfo priced = order;
  priced.TotalNRC = 12000;
  priced.TotalMRC = 799.5;
  priced.StatusChangedAt = stampAt(10ms);
  priced.ExpectedDeliveryDate = "2025-04-01";

  // One microsecond is written as .000001, six digits, because only the zeros after the last
  // significant digit are dropped.
  TeliaOrderEvent event{.SupplierOrderID = "1-SE-AB12",
                        .EventType = "StatusUpdate",
                        .Status = "InProgress",
                        .StatusReason = "",
                        .MessageID = "",
                        .ReceivedAt = stampAt(1us)};
  TeliaOrderEvent with_id = event;
  // MessageID is set before StatusReason, yet status_reason is expected first: the key order is
  // fixed by the writer. Both keys are missing from the first event, where the texts are empty.
  with_id.MessageID = "msg-1";
  with_id.StatusReason = "ok";

  runCases({
      {"quote with totals present and 0", ToJSON(quote),
       R"({"reference":"1-ABCDEFG","status":"complete","street":"Storgatan","city":"Umeå",)"
       R"("business_agreement":"BA-1","selected_offer":"Multi User","service_package":"SERVICEPAKET_2",)"
       R"("is_available":false,"total_nrc":0,"total_mrc":0,"delivery_days":0,)"
       R"("requested_at":"2025-03-01T13:05:09.123456789Z","created_at":"2025-03-01T13:05:09Z",)"
       R"("updated_at":"2025-03-01T13:05:09.5Z"})"},
      {"quote without totals", ToJSON(unpriced),
       R"({"reference":"1-ABCDEFG","status":"complete","street":"Storgatan","number":"12B","city":"Umeå",)"
       R"("business_agreement":"BA-1","selected_offer":"Multi User","service_package":"SERVICEPAKET_2",)"
       R"("bside_node":"ON-1","is_available":false,)"
       R"("requested_at":"2025-03-01T13:05:09.123456789Z","responded_at":"2025-03-01T13:05:10Z",)"
       R"("created_at":"2025-03-01T13:05:09Z","updated_at":"2025-03-01T13:05:09.5Z"})"},
      {"order with totals 0 leaves them out", ToJSON(order),
       R"({"supplier_order_id":"1-SE-AB12","buyer_order_id":"","status":"Submitted",)"
       R"("created_at":"2025-03-01T13:05:09Z","updated_at":"2025-03-01T13:05:09Z"})"},
      {"priced order", ToJSON(priced),
       R"({"supplier_order_id":"1-SE-AB12","buyer_order_id":"","status":"Submitted",)"
       R"("status_changed_at":"2025-03-01T13:05:09.01Z","total_nrc":12000,"total_mrc":799.5,)"
       R"("expected_delivery_date":"2025-04-01","created_at":"2025-03-01T13:05:09Z","updated_at":"2025-03-01T13:05:09Z"})"},
      {"event without message id", ToJSON(event),
       R"({"supplier_order_id":"1-SE-AB12","event_type":"StatusUpdate","status":"InProgress",)"
       R"("received_at":"2025-03-01T13:05:09.000001Z"})"},
      {"event with message id", ToJSON(with_id),
       R"({"supplier_order_id":"1-SE-AB12","event_type":"StatusUpdate","status":"InProgress",)"
       R"("status_reason":"ok","message_id":"msg-1","received_at":"2025-03-01T13:05:09.000001Z"})"},
      {"zero time is the epoch", ToJSON(TeliaOrderEvent{}),
       R"({"supplier_order_id":"","event_type":"","status":"","received_at":"0001-01-01T00:00:00Z"})"},
  });
}

}  // namespace
}  // namespace korvane::models
