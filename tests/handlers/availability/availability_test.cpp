// The availability engine over fakes of its queries and AF34 cache and an
// in-memory graph: the request checks and their texts, the answer's bytes, the
// street helpers, location resolution with its fallbacks, the CESAR2 results per
// organisation and the transport helpers.
#include "internal/server/handlers/availability/availability_handler.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/server/handlers/availability/availability_request.hpp"
#include "internal/server/handlers/street_address.hpp"
#include "tests/handlers/availability/availability_fakes.hpp"
#include "tests/support/log_capture.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;
using testing::FakeAF34Store;
using testing::FakeQueries;

// 2026-01-02T03:04:05Z
const core::TimePoint kNow = std::chrono::sys_days(std::chrono::year(2026) / 1 / 2) + std::chrono::hours(3) +
                             std::chrono::minutes(4) + std::chrono::seconds(5);

// Builds a node without a position. The engine turns the state codes into words: 0 is onnet, 1
// offnet, 2 nearnet, and an unrecognised one such as -1 is unknown. BackendID is derived before
// name is moved away; swapping those two lines would build it from a moved-from string.
storage::AvailabilityNode node(std::string org, std::int32_t state, std::string name = "N") {
  storage::AvailabilityNode n;
  n.BackendID = "b-" + name;
  n.Name = std::move(name);
  n.OrgBackendID = std::move(org);
  n.ConnectionState = state;
  return n;
}

storage::AvailabilityNode placed(storage::AvailabilityNode n, double lat, double lon) {
  n.Latitude = lat;
  n.Longitude = lon;
  return n;
}

// Sets a monthly price but no one-time price, so the answer shows access_otc as null. An empty org
// gives a product that belongs to no particular organisation.
storage::CachedProductRow cachedProduct(std::string name, std::string org = "100") {
  storage::CachedProductRow r;
  r.Name = std::move(name);
  r.OrgBackendID = std::move(org);
  r.ProductType = "dark_fiber";
  r.Currency = "SEK";
  r.PriceMonthly = 100;
  return r;
}

// Runs the WriteJSON overload for the argument's type on a fresh writer, so the text is the record
// alone, without the newline that ends an HTTP answer.
std::string toJSON(const auto& v) {
  core::JSONWriter w;
  WriteJSON(w, v);
  return w.Take();
}

// P1 presence at 59,18 of provider "other"; P2 presence at 59.5,18.5 without
// provider; P3 presence at 58,17 of "telia_twf"; ZERO presence at 0,0 (never a
// nearest station); A1 - B1 - P2 with charges; ISO alone without presence.
std::shared_ptr<const graph::Graph> availabilityGraph() {
  auto g = std::make_shared<graph::Graph>();
  const auto add = [&](std::string id, bool presence, double lat, double lon, std::string provider = "") {
    graph::Node n;
    n.StationID = std::move(id);
    n.HasPresence = presence;
    n.Lat = lat;
    n.Lon = lon;
    n.Provider = std::move(provider);
    g->AddNode(std::move(n));
  };
  add("P1", true, 59, 18, "other");
  add("P2", true, 59.5, 18.5);
  add("P3", true, 58, 17, "telia_twf");
  add("ZERO", true, 0, 0);
  add("A1", false, 59.4, 18.4);
  add("B1", false, 59.45, 18.45);
  add("ISO", false, 50, 10);
  // From A1 to P2 the edges add up to an MRC of 100 + 50 = 150 and an NRC of 1000 + 0 = 1000, the
  // totals expected in TransportFromAStation.
  g->AddEdge("A1", "B1", graph::Edge{.Km = 1, .MRC = 100, .NRC = 1000});
  g->AddEdge("B1", "P2", graph::Edge{.Km = 1, .MRC = 50, .NRC = 0});
  return g;
}

// Fixture with a handler over fakes, a fixed clock and a replaceable graph. Tests set the fakes'
// answers, call the handler, then check the result and the calls the fakes recorded. Members are
// initialised in declaration order and destroyed in reverse, so h_ must stay below q_, af34_,
// graph_ and graph_calls_, which it works with.
class AvailabilityTest : public ::testing::Test {
 protected:
  AvailabilityTest()
      : h_(q_, [this] {
          // Reads graph_ at the time of the call, so a test can swap or clear the graph after the
          // handler exists. The count shows whether the graph was consulted.
          ++graph_calls_;
          return graph_;
        }) {
    h_.SetClockForTest([] { return kNow; });
  }

  Response post(std::string body) {
    Request r;
    r.method = "POST";
    r.body = std::move(body);
    return h_.HandleAvailability(r);
  }

  Location locate(const AvailabilityQuery& q) { return h_.resolveLocation(ctx_, q); }
  // The default 0,0 stands for no known position. match says how the nodes were found, which
  // decides whether the result gets a connection node or a nearest node.
  std::vector<ProviderResult> cesar2(const std::vector<storage::AvailabilityNode>& nodes, std::string_view match,
                                     double lat = 0, double lon = 0) {
    return h_.resolveCESAR2(ctx_, nodes, match, lat, lon);
  }

  testsupport::LogCapture logs_;
  FakeQueries q_;
  // Has no effect until a test attaches it with SetAF34Store.
  FakeAF34Store af34_;
  std::shared_ptr<const graph::Graph> graph_ = availabilityGraph();
  int graph_calls_ = 0;
  AvailabilityHandler h_;
  core::Context ctx_ = core::Context::Background();
};

// ---- Street helpers ----

TEST(StreetAddressTest, SplitStreetNumber) {
  struct Case {
    std::string in;
    StreetNumber want;
  };
  // The number is the last word that starts with a digit, provided a street name is left in front
  // of it: "Gata 1 2" gives "Gata 1" and "2", while "12 Storgatan" stays whole. The words after
  // the number form the third part, joined by one space. Without a number the text comes back
  // untouched, outer spaces included.
  const Case cases[] = {
      {"Storgatan 12 B", {"Storgatan", "12", "B"}},
      {"Lilla Nygatan 5", {"Lilla Nygatan", "5", ""}},
      {"Gata 1 2", {"Gata 1", "2", ""}},
      {"Storgatan 12A", {"Storgatan", "12A", ""}},
      {"12 Storgatan", {"12 Storgatan", "", ""}},
      {"  Storgatan  ", {"  Storgatan  ", "", ""}},
      {"Storgatan  12   B  C", {"Storgatan", "12", "B C"}},
      {"Östra Ågatan 3", {"Östra Ågatan", "3", ""}},
      {"", {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(splitStreetNumber(c.in), c.want);
  }
}

TEST(StreetAddressTest, LettersAndNormalisedNames) {
  struct Case {
    std::string in;
    bool alpha;
    std::string norm;
  };
  // normStreet lower-cases beyond ASCII and removes inner white space too, but keeps punctuation
  // and accents: "12 - 14" becomes "12-14". Location resolution tries a street match just for
  // names with a letter, so digits and punctuation alone must give false in hasAlpha.
  const Case cases[] = {
      {"Åvägen", true, "åvägen"},
      {"Östra Ågatan", true, "östraågatan"},
      {"Rue É", true, "rueé"},
      {"STORGATAN\u00a0\u2003 12", true, "storgatan12"},  // no-break and em spaces count as white space
      {"12", false, "12"},
      {"12 - 14", false, "12-14"},
      {"", false, ""},
      {"\xff", false, "\xef\xbf\xbd"},  // invalid UTF-8 is U+FFFD, no letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hasAlpha(c.in), c.alpha);
    EXPECT_EQ(normStreet(c.in), c.norm);
  }
}

TEST(StreetAddressTest, SameStreetName) {
  struct Case {
    std::string street;
    std::string node_street;
    bool want;
  };
  // The first argument has no number, but the node's street still has one, which must be dropped
  // before the normalised names are compared. Equality is required, not a shared beginning, so
  // "Storgatans Väg 7" does not match "Storgatan". Accents count as well.
  const Case cases[] = {
      {"Storgatan", "Storgatan 7", true},
      {"Storgatan", "STORGATAN 7 B", true},
      {"Storgatan", "Storgatans Väg 7", false},
      {"Östra Ågatan", "ÖSTRA ÅGATAN 3", true},
      {"Östra Ågatan", "Östraågatan 3", true},
      {"Rue É", "rue é 1", true},
      {"Åvägen", "Avägen 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.street + " ~ " + c.node_street);
    storage::AvailabilityNode n;
    n.Street = c.node_street;
    EXPECT_EQ(sameStreetName(c.street, n), c.want);
  }
}

// ---- Request checks and the answer ----

TEST_F(AvailabilityTest, RefusalsInOrder) {
  struct Case {
    std::string body;
    std::string message;  // a prefix for the decoder's own texts
  };
  // Decoding comes first, then queries, then callback_url. A null body decodes to an empty request
  // and so fails on queries, and empty queries with refresh set report queries, not the missing
  // callback_url. An empty callback_url counts as missing.
  const Case cases[] = {
      {"", "invalid JSON: "},
      {"{", "invalid JSON: "},
      {"[]", "invalid JSON: cannot read array body into object"},
      {R"({"queries":"x"})", "invalid JSON: cannot read string queries into array"},
      {R"({"queries":[{"lat":"55"}]})", "invalid JSON: cannot read string queries[0].lat into number"},
      {R"({"queries":[{}],"max_age_hours":1.5})", "invalid JSON: cannot read number max_age_hours into integer"},
      {R"({"queries":[{}],"refresh":"yes"})", "invalid JSON: cannot read string refresh into boolean"},
      {"null", "queries is required and must not be empty"},
      {"{}", "queries is required and must not be empty"},
      {R"({"queries":[],"refresh":true})", "queries is required and must not be empty"},
      {R"({"queries":[{"type":"point"}],"refresh":true})", "callback_url is required when refresh is true"},
      {R"({"queries":[{"type":"point"}],"refresh":true,"callback_url":""})",
       "callback_url is required when refresh is true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Response res = post(c.body);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
    const json body = json::parse(res.body);
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["error"]["code"], "API_ERROR");
    EXPECT_TRUE(body["error"]["message"].get<std::string>().starts_with(c.message)) << body.dump();
  }
  // None of the refused requests may have reached the storage queries.
  EXPECT_TRUE(q_.calls.empty());
  // Pins the raw bytes once, including member order and the closing newline, which the parsed
  // comparisons above cannot see.
  EXPECT_EQ(post("{}").body,
            "{\"success\":false,\"error\":{\"code\":\"API_ERROR\",\"message\":\"queries is required and must not be "
            "empty\"}}\n");
}

TEST(AvailabilityRequestTest, MaxAgeDefaultsTo168) {
  struct Case {
    std::string member;
    std::int64_t want;
  };
  // Absent and null both give 168, whereas 0 and negative values are kept as sent. MaxAgeHours has
  // to stay optional for this: in a plain integer, a 0 from the caller could not be told from a
  // missing member.
  const Case cases[] = {{"", 168},
                        {R"(,"max_age_hours":null)", 168},
                        {R"(,"max_age_hours":0)", 0},
                        {R"(,"max_age_hours":-5)", -5},
                        {R"(,"max_age_hours":24)", 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    auto req = DecodeAvailabilityRequest(R"({"queries":[{"type":"point"}])" + c.member + "}");
    ASSERT_TRUE(req.has_value()) << req.error().Message();
    EXPECT_EQ(EffectiveMaxAgeHours(*req), c.want);
  }
}

TEST(AvailabilityRequestTest, ReadsEveryMemberAndIgnoresUnknownOnes) {
  // Unknown members stand both in a query and in the request, one holding an array and one an
  // object, to show that nested values are skipped too. The null entry still takes up a place in
  // Queries.
  auto req = DecodeAvailabilityRequest(
      R"({"queries":[{"type":"address","value":"Storgatan 12 B","city":"Kista","postal_code":"164 40",)"
      R"("lat":59.4,"lon":17.9,"ref":"r1","extra":[1]},null],"refresh":true,"callback_url":"http://cb",)"
      R"("include_alt_scenario":true,"other":{"x":1}})");
  ASSERT_TRUE(req.has_value()) << req.error().Message();
  ASSERT_EQ(req->Queries.size(), 2u);
  EXPECT_EQ(req->Queries[0], (AvailabilityQuery{"address", "Storgatan 12 B", "Kista", "164 40", 59.4, 17.9, "r1"}));
  EXPECT_EQ(req->Queries[1], AvailabilityQuery{});
  EXPECT_TRUE(req->Refresh);
  EXPECT_EQ(req->CallbackURL, "http://cb");
  EXPECT_TRUE(req->IncludeAltScenario);
  EXPECT_FALSE(req->MaxAgeHours.has_value());
}

TEST_F(AvailabilityTest, AnswerBytes) {
  q_.exact.value = {placed(node("100", 0, "Nod 1"), 55.7, 13.19)};
  // Nameless with subtype 1, so the engine has to supply both the name "Svartfiber mono" and the
  // subtype "mono".
  storage::CachedProductRow p = cachedProduct("");
  p.DpSubtype = 1;
  p.PriceMonthly = 500;
  q_.org_products["100"] = {p};
  graph_ = [] {
    auto g = std::make_shared<graph::Graph>();
    g->AddNode(graph::Node{.StationID = "P1", .HasPresence = true, .Lat = 55.71, .Lon = 13.2});
    return g;
  }();
  // The first query resolves; the second is a point without coordinates that finds no node, so it
  // gets resolved false and providers null. Both count in meta.total.
  const Response res = post(R"({"queries":[{"type":"address","value":"Storgatan 12","postal_code":"22222","ref":"r1"},)"
                            R"({"type":"point","ref":"r2"}]})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  // Compared as bytes, since parsing would hide member order. queried_at is kNow because no sync
  // time is set for organisation 100.
  EXPECT_EQ(res.body,
            R"({"data":{"results":[{"ref":"r1","query_type":"address","resolved":true,"providers":[)"
            R"({"provider":"cesar2","org_id":"100","confidence":"cached","queried_at":"2026-01-02T03:04:05Z",)"
            R"("connection_node":{"name":"Nod 1","connection_state":"onnet","lat":55.7,"lon":13.19},)"
            R"("products":[{"type":"dark_fiber","name":"Svartfiber mono","access_otc":null,"access_mrc":500,)"
            R"("currency":"SEK","direct_order":false,"subtype":"mono","bm_path":{"feasible":false,)"
            R"("reason":"unknown_path"}}],"transport":{"status":"mapped","path":["P1"]}}]},)"
            R"({"ref":"r2","query_type":"point","resolved":false,"providers":null}],)"
            R"("meta":{"total":2,"queued":0}}})"
            "\n");
  // The order shows the path of the first query: exact address, areas, sync time, the
  // organisation's catalogue, twf zone. The nearest-node search belongs to the second. There is no
  // hub lookup because node() sets no DpOid, and no area product lookup because no area was found.
  EXPECT_EQ(q_.calls, (std::vector<std::string>{"exact Storgatan 12|22222", "areas", "synced cesar2 100",
                                                "org products 100", "twf zone", "nearest 500 10"}));
}

TEST_F(AvailabilityTest, InvalidUTF8InCallerTextIsReplaced) {
  // The literal is split because a hex escape takes in as many hex digits as follow, and b is one
  // of them. The expected text below is split for the same reason. The two invalid bytes are
  // replaced one by one, giving two U+FFFD.
  const Response res = post(
      "{\"queries\":[{\"type\":\"other\",\"ref\":\"a\xff\xfe"
      "b\"}]}");
  ASSERT_EQ(res.status, 200);
  const json body = json::parse(res.body);
  EXPECT_EQ(body["data"]["results"][0]["ref"],
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
}

TEST(AvailabilityRecordsTest, OmittedAndNullMembers) {
  ProductInfo min_product{.Type = "dark_fiber", .Name = "X", .Currency = "SEK"};
  // Unset prices are written as null, while optional details such as subtype or bm_path are left
  // out altogether.
  EXPECT_EQ(toJSON(min_product),
            R"({"type":"dark_fiber","name":"X","access_otc":null,"access_mrc":null,"currency":"SEK",)"
            R"("direct_order":false})");
  // An empty product list is written as [], but the empty provider list below as null. Giving both
  // the same treatment would change the answer's format.
  EXPECT_EQ(toJSON(ProviderResult{.Provider = "cesar2", .Confidence = "cached"}),
            R"({"provider":"cesar2","confidence":"cached","queried_at":null,"products":[]})");
  EXPECT_EQ(toJSON(AvailabilityResult{.Ref = "r", .QueryType = "point"}),
            R"({"ref":"r","query_type":"point","resolved":false,"providers":null})");
  EXPECT_EQ(toJSON(TransportInfo{.Status = "unknown"}), R"({"status":"unknown"})");
  EXPECT_EQ(toJSON(BMPathInfo{.Feasible = false, .Reason = "unknown_path"}),
            R"({"feasible":false,"reason":"unknown_path"})");
  EXPECT_EQ(toJSON(NearestNodeInfo{.Name = "N", .ConnectionState = "offnet", .Match = "street"}),
            R"({"name":"N","connection_state":"offnet","match":"street","lat":0,"lon":0})");
  EXPECT_EQ(toJSON(HubInfo{.Name = "H", .NodeRole = "hub"}),
            R"({"name":"H","node_role":"hub","source":"curated_mapping"})");
  // The zone's strings are written even when empty, unlike the hub's street or city above.
  EXPECT_EQ(toJSON(AvailZoneInfo{.Name = "Z"}), R"({"name":"Z","area_type":"","price_category":"","engangsniva":""})");
  EXPECT_EQ(toJSON(LiveConfirmation{.Status = "queued"}), R"({"status":"queued"})");
}

TEST(AvailabilityRecordsTest, EveryMemberInOrder) {
  // An AccessOTC of 0 is a set price and must come out as 0, not null.
  ProductInfo full{.Type = "dark_fiber",
                   .Name = "Svartfiber pair",
                   .AccessOTC = 0,
                   .AccessMRC = 1200.5,
                   .Currency = "SEK",
                   .DirectOrder = true,
                   .TermMonths = 36,
                   .Availability = "onnet",
                   .Subtype = "pair",
                   .ServiceLevel = "gold",
                   .ContractMonths = 12,
                   .Redundant = true,
                   .DeliveryDays = 30,
                   .BMPath = BMPathInfo{true, "ok", "P1"}};
  // Fills optional members so that their place in the output can be pinned. Nested records are
  // initialised by position, so reordering their fields would shift values here. The combination
  // is for the writer's sake: in the CESAR2 tests below, a result has either a connection node or
  // a nearest node.
  ProviderResult p{
      .Provider = "cesar2",
      .OrgID = "100",
      .Confidence = "cached",
      .QueriedAt = kNow,
      .ConnectionNode = ConnectionNodeInfo{"N1", "LUND 1:2", "onnet", 55.5, 13.25},
      .NearestNode = NearestNodeInfo{"N2", "", "nearnet", "nearby_point", 12.5, 55.5, 13.25, 77},
      .Hub = HubInfo{"Hub A", 9, "hub", "Gata 1", "222 22", "LUND", "n"},
      .Areas = {{"A1", "dark_fiber"}},
      .Products = {full},
      .AltProducts = {ProductInfo{.Type = "t", .Name = "m", .Currency = "SEK"}},
      .AltConnectionState = "nearnet",
      .Zone = AvailZoneInfo{"Z", "fixed_price", "P1", "E1", "ST1", true},
      .Transport = TransportInfo{"mapped", {"S1", "S2"}, 100.5, 2000},
      .Live = LiveConfirmation{"queued", kNow},
      .NTP = telia::NTPInfo{"green", "CP", "A", 1, "O1", "O1.fqn"},
      .BFFPending = true,
      .DataSource = "af34_cache",
      .TeliaReference = "REF",
      .DeliveryDays = 10,
  };
  EXPECT_EQ(
      toJSON(p),
      R"({"provider":"cesar2","org_id":"100","confidence":"cached","queried_at":"2026-01-02T03:04:05Z",)"
      R"("connection_node":{"name":"N1","property_designation":"LUND 1:2","connection_state":"onnet","lat":55.5,)"
      R"("lon":13.25},"nearest_node":{"name":"N2","connection_state":"nearnet","match":"nearby_point",)"
      R"("distance_m":12.5,"lat":55.5,"lon":13.25,"dp_oid":77},"hub":{"name":"Hub A","dp_oid":9,"node_role":"hub",)"
      R"("street":"Gata 1","postal_code":"222 22","city":"LUND","notes":"n","source":"curated_mapping"},)"
      R"("areas":[{"name":"A1","area_type":"dark_fiber"}],"products":[{"type":"dark_fiber","name":"Svartfiber pair",)"
      R"("access_otc":0,"access_mrc":1200.5,"currency":"SEK","direct_order":true,"term_months":36,)"
      R"("availability":"onnet","subtype":"pair","service_level":"gold","contract_months":12,"redundant":true,)"
      R"("delivery_days":30,"bm_path":{"feasible":true,"reason":"ok","delivery_node":"P1"}}],)"
      R"("alt_products":[{"type":"t","name":"m","access_otc":null,"access_mrc":null,"currency":"SEK",)"
      R"("direct_order":false}],"alt_connection_state":"nearnet","zone":{"name":"Z","area_type":"fixed_price",)"
      R"("price_category":"P1","engangsniva":"E1","access_point_station":"ST1","fiber_available":true},)"
      R"("transport":{"status":"mapped","path":["S1","S2"],"transport_mrc":100.5,"transport_otc":2000},)"
      R"("live_confirmation":{"status":"queued","queued_at":"2026-01-02T03:04:05Z"},"ntp":{"status":"green",)"
      R"("connection_point":"CP","class":"A","capacity_color":1,"o_node":"O1","o_node_fqn":"O1.fqn"},)"
      R"("bff_pending":true,"data_source":"af34_cache","telia_reference":"REF","delivery_days":10})");
  EXPECT_EQ(toJSON(AvailabilityResult{.Ref = "r",
                                      .QueryType = "address",
                                      .Resolved = true,
                                      .Providers = {ProviderResult{.Provider = "cesar2", .Confidence = "cached"}},
                                      .DataQualityNotes = {"note"}}),
            R"({"ref":"r","query_type":"address","resolved":true,"providers":[{"provider":"cesar2",)"
            R"("confidence":"cached","queried_at":null,"products":[]}],"data_quality_notes":["note"]})");
}

TEST_F(AvailabilityTest, PostalCodeNote) {
  struct Case {
    std::string name;
    AvailabilityQuery q;
    bool match;
    bool note;
  };
  // The note needs an address query, no postal code and no match, all at once. The cases take away
  // one of these conditions at a time.
  const Case cases[] = {
      {"address without postal code or match", {.Type = "address", .Value = "Storgatan 5"}, false, true},
      {"address with postal code, no match",
       {.Type = "address", .Value = "Storgatan 5", .PostalCode = "11122"},
       false,
       false},
      {"address without postal code, matched", {.Type = "address", .Value = "Storgatan 5"}, true, false},
      {"point", {.Type = "point", .Lat = 59, .Lon = 18}, false, false},
      {"another type", {.Type = "other"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    q_.exact.value = c.match ? FakeQueries::Nodes{node("100", 0)} : FakeQueries::Nodes{};
    // Starts as true so that the check below proves answerQuery sets it to false rather than
    // leaving it alone.
    bool queued = true;
    const AvailabilityResult r = h_.answerQuery(ctx_, AvailabilityRequest{}, c.q, queued);
    EXPECT_FALSE(queued);
    EXPECT_EQ(r.Resolved, c.match);
    if (c.note) {
      EXPECT_EQ(r.DataQualityNotes, std::vector<std::string>{std::string(kMissingPostalCodeNote)});
    } else {
      EXPECT_TRUE(r.DataQualityNotes.empty());
    }
  }
  // The loop compares against the constant itself, so the wording is pinned here as literal text.
  EXPECT_EQ(std::string(kMissingPostalCodeNote),
            "address query missing postal_code: CESAR2 lookup requires it (no spatial fallback for the "
            "address-keyed node cache)");
}

// ---- Location ----

TEST_F(AvailabilityTest, LocationByQueryType) {
  struct Case {
    AvailabilityQuery q;
    std::string match;
    std::vector<std::string> calls;
  };
  // The type picks the lookup. An address is tried as an exact match first, then by its street
  // name with the number cut off. Match names the last step tried, so it reads "street" even when
  // no node came back. An unknown type makes no lookup and stays "exact". Postal codes are passed
  // on as written, inner space included.
  const Case cases[] = {
      {{.Type = "point", .Lat = 59, .Lon = 18}, "nearby_point", {"nearest 500 10"}},
      {{.Type = "address", .Value = "Storgatan 5", .PostalCode = "111 22"},
       "street",
       {"exact Storgatan 5|111 22", "street Storgatan|111 22"}},
      // No letter in the street part: no street match is tried.
      {{.Type = "address", .Value = "12", .PostalCode = "11122"}, "exact", {"exact 12|11122"}},
      {{.Type = "address", .Value = "12 14", .PostalCode = "11122"}, "exact", {"exact 12 14|11122"}},
      {{.Type = "property", .Value = "LUND KLOSTRET 1:2", .City = "Lund"},
       "exact",
       {"property LUND KLOSTRET 1:2|Lund"}},
      {{.Type = "other", .Value = "x"}, "exact", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q.Type + " " + c.q.Value);
    // The fake keeps its calls from case to case, so they are cleared to compare one case at a
    // time.
    q_.calls.clear();
    const Location loc = locate(c.q);
    EXPECT_EQ(loc.Match, c.match);
    EXPECT_EQ(q_.calls, c.calls);
    EXPECT_TRUE(loc.Nodes.empty());
    EXPECT_EQ(loc.Lat, c.q.Lat);
    EXPECT_EQ(loc.Lon, c.q.Lon);
  }
}

TEST_F(AvailabilityTest, StreetMatchKeepsOnlyTheSameStreet) {
  storage::AvailabilityNode same = placed(node("100", 0, "same"), 59.1, 18.1);
  same.Street = "Storgatan 7";
  storage::AvailabilityNode longer = node("100", 0, "longer");
  longer.Street = "Storgatans Väg 7";
  // The wrong street comes first, so taking the first row without the name check would give the
  // wrong node.
  q_.by_address.value = {longer, same};
  const Location loc = locate({.Type = "address", .Value = "Storgatan 5", .PostalCode = "11122"});
  EXPECT_EQ(loc.Match, "street");
  ASSERT_EQ(loc.Nodes.size(), 1u);
  EXPECT_EQ(loc.Nodes[0].Name, "same");
  EXPECT_EQ(loc.Lat, 59.1);
  EXPECT_EQ(loc.Lon, 18.1);
}

TEST_F(AvailabilityTest, FirstNodeGivesMissingCoordinates) {
  q_.nearest.value = {placed(node("100", 0, "a"), 59.2, 18.2), placed(node("100", 0, "b"), 1, 1)};
  // One known axis is not a position.
  const Location loc = locate({.Type = "point", .Lat = 59, .Lon = 0});
  // Both axes are replaced together: the query's 59 gives way to 59.2 rather than being paired
  // with the node's longitude.
  EXPECT_EQ(loc.Lat, 59.2);
  EXPECT_EQ(loc.Lon, 18.2);
}

TEST_F(AvailabilityTest, AF34CoordinateFallback) {
  // The fallback is reached because the node fakes return nothing for both the exact and the
  // street lookup.
  h_.SetAF34Store(&af34_);
  telia::AF34CacheRow row;
  row.PointID = "P";
  row.CoordX = 6580994;  // RT90 northing
  row.CoordY = 1628294;  // RT90 easting
  af34_.row.value = row;

  // Without city the postal code stands in for it.
  Location loc = locate({.Type = "address", .Value = "Storgatan 12 B", .PostalCode = "11122"});
  // The key is place, street, number and the rest, as splitStreetNumber divides "Storgatan 12 B".
  // An address without that last part leaves it empty, hence the trailing bar further down.
  EXPECT_EQ(af34_.calls, std::vector<std::string>{"11122|Storgatan|12|B"});
  EXPECT_TRUE(loc.Nodes.empty());
  EXPECT_EQ(loc.Match, "street");
  // The grid values must be converted to degrees. A tolerance of 0.001 degrees is about 110 metres
  // in latitude, enough to tell a right conversion from swapped axes without depending on its last
  // digits.
  EXPECT_NEAR(loc.Lat, 59.3302, 1e-3);
  EXPECT_NEAR(loc.Lon, 18.0592, 1e-3);

  af34_.calls.clear();
  loc = locate({.Type = "address", .Value = "Storgatan 12", .City = "Stockholm", .PostalCode = "11122"});
  EXPECT_EQ(af34_.calls, std::vector<std::string>{"Stockholm|Storgatan|12|"});

  // A negative-cache row has no position.
  af34_.row.value = telia::AF34CacheRow{.PointID = "NF-X", .Source = "af34-not-found"};
  loc = locate({.Type = "address", .Value = "Storgatan 12", .City = "Stockholm"});
  EXPECT_EQ(loc.Lat, 0);
  EXPECT_EQ(loc.Lon, 0);

  // Neither city nor postal code: no lookup.
  af34_.calls.clear();
  loc = locate({.Type = "address", .Value = "Storgatan 12"});
  EXPECT_TRUE(af34_.calls.empty());

  // A failed cache read does not fail the query: it is logged once and the location stays without
  // a position.
  af34_.row.error = "cache down";
  loc = locate({.Type = "address", .Value = "Storgatan 12", .City = "Stockholm"});
  EXPECT_EQ(loc.Lat, 0);
  EXPECT_EQ(logs_.With("AF34 cache coordinate fallback failed").size(), 1u);
}

TEST_F(AvailabilityTest, FailedNodeLookupKeepsTheQueryCoordinates) {
  h_.SetAF34Store(&af34_);
  // The cached row is usable on purpose: if the fallback ran after a failed node lookup, the
  // position would change and the test would notice.
  af34_.row.value = telia::AF34CacheRow{.PointID = "P", .CoordX = 6580994, .CoordY = 1628294};
  q_.exact.error = "db down";
  const Location loc = locate({.Type = "address", .Value = "Storgatan 12", .City = "Stockholm", .Lat = 0, .Lon = 0});
  EXPECT_TRUE(loc.Nodes.empty());
  // The failure ends resolution at once, so the street step is not reached and Match keeps its
  // first value.
  EXPECT_EQ(loc.Match, "exact");
  EXPECT_EQ(loc.Lat, 0);
  EXPECT_TRUE(af34_.calls.empty());
  const auto lines = logs_.With("Failed to resolve location");
  ASSERT_EQ(lines.size(), 1u);
  // Error level, whereas failed lookups of a result's details in resolveCESAR2 are logged as
  // warnings.
  EXPECT_NE(lines[0].find("\"level\":\"error\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"error\":\"db down\""), std::string::npos);
}

// ---- CESAR2 results ----

TEST(CESAR2HelpersTest, PickAuthoritativeState) {
  struct Case {
    std::vector<std::int32_t> states;
    std::size_t want;  // index of the node chosen
  };
  // The order of precedence is unrecognised, offnet (1), nearnet (2), onnet (0), so the codes
  // cannot simply be compared as numbers. In {0, 2, 1} index 2 wins with offnet; in {1, 0, 7} the
  // unrecognised 7 beats offnet. Among equals {0, 0, 2, 2} gives index 2, not 3.
  const Case cases[] = {
      {{0}, 0},           {{0, 2, 1}, 2},               // offnet is the most pessimistic known state
      {{0, 2, 1, -1}, 3},                               // an unrecognised state beats even offnet
      {{1, 0, 7}, 2},     {{2, 0}, 0},    {{1, 1}, 0},  // the first among equals
      {{0, 0, 2, 2}, 2},
  };
  for (const auto& c : cases) {
    std::vector<storage::AvailabilityNode> nodes;
    for (std::size_t i = 0; i < c.states.size(); ++i) {
      // The index doubles as the node's name, which lets the check tell nodes of equal state
      // apart.
      nodes.push_back(node("1", c.states[i], std::to_string(i)));
    }
    EXPECT_EQ(pickAuthoritativeState(nodes).Name, std::to_string(c.want));
  }
}

TEST(CESAR2HelpersTest, ProductInfoFromCached) {
  struct Case {
    std::string name;
    storage::CachedProductRow row;
    ProductInfo want;
  };
  const BMPathInfo unknown{false, "unknown_path", ""};
  const auto row = [](std::string org, std::string type, std::string name, std::int32_t subtype, double otc, double mrc,
                      std::string state, std::int64_t days) {
    storage::CachedProductRow r;
    r.OrgBackendID = std::move(org);
    r.ProductType = std::move(type);
    r.Name = std::move(name);
    r.DpSubtype = subtype;
    r.PriceOnetime = otc;
    r.PriceMonthly = mrc;
    r.ConnectionState = std::move(state);
    r.DeliveryDays = days;
    r.Currency = "SEK";
    return r;
  };
  // Zero stands for unset in a row: zero prices become null. Subtypes 1 and 2 turn into mono and
  // pair for dark_fiber but not for ethernet, and they supply a name just where the row has none;
  // 3 gives neither. The 30 delivery days appear for organisation 46 with an on-net dark fibre row
  // that has no days of its own. Changing the organisation to 47 or the state to off-net removes
  // them.
  const Case cases[] = {
      {"nameless pair",
       row("1", "dark_fiber", "", 2, 0, 0, "", 0),
       {.Type = "dark_fiber", .Name = "Svartfiber pair", .Currency = "SEK", .Subtype = "pair", .BMPath = unknown}},
      {"nameless subtype 3",
       row("1", "dark_fiber", "", 3, 0, 0, "", 0),
       {.Type = "dark_fiber", .Currency = "SEK", .BMPath = unknown}},
      {"mono keeps its name",
       row("1", "dark_fiber", "Fiber X", 1, 5000, 250.5, "", 12),
       {.Type = "dark_fiber",
        .Name = "Fiber X",
        .AccessOTC = 5000,
        .AccessMRC = 250.5,
        .Currency = "SEK",
        .Subtype = "mono",
        .DeliveryDays = 12,
        .BMPath = unknown}},
      {"ethernet subtype ignored",
       row("1", "ethernet", "", 1, 0, 10, "", 0),
       {.Type = "ethernet", .AccessMRC = 10, .Currency = "SEK", .BMPath = unknown}},
      {"org 46 on-net dark fibre",
       row("46", "dark_fiber", "D", 0, 0, 0, "On net", 0),
       {.Type = "dark_fiber", .Name = "D", .Currency = "SEK", .DeliveryDays = 30, .BMPath = unknown}},
      {"org 47 gets no default",
       row("47", "dark_fiber", "D", 0, 0, 0, "On net", 0),
       {.Type = "dark_fiber", .Name = "D", .Currency = "SEK", .BMPath = unknown}},
      {"org 46 off-net gets no default",
       row("46", "dark_fiber", "D", 0, 0, 0, "Off net", 0),
       {.Type = "dark_fiber", .Name = "D", .Currency = "SEK", .BMPath = unknown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(productInfoFromCached(c.row), c.want);
  }
  // Fields that are copied straight through. The contract length goes to ContractMonths, while
  // TermMonths and Availability stay at their defaults.
  storage::CachedProductRow full = row("1", "wdm", "W", 0, 1, 2, "", 0);
  full.DirectOrder = true;
  full.ServiceLevel = "gold";
  full.ContractMonths = 36;
  full.FiberRedundant = true;
  const ProductInfo got = productInfoFromCached(full);
  EXPECT_TRUE(got.DirectOrder);
  EXPECT_EQ(got.ServiceLevel, "gold");
  EXPECT_EQ(got.ContractMonths, 36);
  EXPECT_TRUE(got.Redundant);
  EXPECT_EQ(got.TermMonths, 0);
  EXPECT_EQ(got.Availability, "");
}

TEST_F(AvailabilityTest, OrganisationsNeverShareAreasOrProducts) {
  const auto area = [](std::string name, std::int64_t oid, std::optional<std::string> org_json) {
    storage::CESARAreaMatch a;
    a.Name = std::move(name);
    a.AreaType = "dark_fiber";
    a.DpOid = oid;
    a.DpOtype = 9;
    if (org_json) {
      a.Properties = storage::ParseJSONObject(*org_json);
    }
    return a;
  };
  // An area is tied to one organisation when org_unit_id is a non-empty string. The other three,
  // with no properties, a number or an empty string, are shared by both organisations. The one
  // with DpOid 0 is listed as an area but cannot serve to look up products.
  q_.areas.value = {
      area("of A", 11, R"({"org_unit_id":"A"})"),
      area("of B", 12, R"({"org_unit_id":"B"})"),
      area("shared", 13, std::nullopt),
      area("number owner", 0, R"({"org_unit_id":5})"),
      area("empty owner", 14, R"({"org_unit_id":"","x":1})"),
  };
  q_.area_products = {
      {11, {cachedProduct("pA", "A")}}, {12, {cachedProduct("pB", "B")}}, {13, {cachedProduct("pS", "")}}};
  // Organisation A's nodes are not adjacent and must still be gathered into one result. Results
  // follow the first appearance of each organisation: A, then B.
  const auto results = cesar2({node("A", 0, "a1"), node("B", 1, "b1"), node("A", 2, "a2")}, kMatchExact, 59, 18);

  ASSERT_EQ(results.size(), 2u);
  // Flattens a result into area names, a bar and product names, so one comparison covers both
  // lists and their order.
  const auto names = [](const ProviderResult& p) {
    std::vector<std::string> out;
    for (const auto& a : p.Areas) out.push_back(a.Name);
    out.push_back("|");
    for (const auto& x : p.Products) out.push_back(x.Name);
    return out;
  };
  EXPECT_EQ(results[0].OrgID, "A");
  EXPECT_EQ(names(results[0]),
            (std::vector<std::string>{"of A", "shared", "number owner", "empty owner", "|", "pA", "pS"}));
  EXPECT_EQ(results[0].ConnectionNode->Name, "a2");  // nearnet beats onnet
  EXPECT_EQ(results[1].OrgID, "B");
  EXPECT_EQ(names(results[1]),
            (std::vector<std::string>{"of B", "shared", "number owner", "empty owner", "|", "pB", "pS"}));
  EXPECT_EQ(results[1].ConnectionNode->ConnectionState, "offnet");
  // Areas are fetched once and then filtered per organisation: A asks for the products of 11, 13
  // and 14, B for those of 12, 13 and 14. DpOid 0 is left out. Since area products were found, the
  // organisation's catalogue is not asked.
  EXPECT_EQ(q_.calls, (std::vector<std::string>{"areas", "synced cesar2 A", "area products 11 13 14", "synced cesar2 B",
                                                "area products 12 13 14"}));
  for (const auto& r : results) {
    EXPECT_EQ(r.Provider, "cesar2");
    EXPECT_EQ(r.Confidence, "cached");
    EXPECT_EQ(r.QueriedAt, kNow);
    EXPECT_FALSE(r.NearestNode.has_value());
  }
}

TEST_F(AvailabilityTest, ExactMatchStateHubAndSyncTime) {
  storage::AvailabilityNode a = placed(node("A", 0, "a"), 59.5, 18.5);
  a.DpOid = 0;
  // State -1 is unrecognised and so beats onnet, which makes b the representative although a comes
  // first. The connection node, the hub lookup with DpOid 42 and the transport position must all
  // come from b.
  storage::AvailabilityNode b = placed(node("A", -1, "b"), 59.6, 18.6);
  b.DpOid = 42;
  b.PropertyDesignation = "LUND 1:2";
  q_.hubs["A"] = storage::HubMapping{7, "Hub", "hub", "Gata 1", "", "LUND", ""};
  const auto synced = std::chrono::sys_days(std::chrono::year(2025) / 6 / 1) + std::chrono::hours(12);
  // A stored sync time takes precedence over the clock in queried_at.
  q_.synced["A"] = synced;
  q_.org_products["A"] = {cachedProduct("org product", "A")};

  // The position passed in is that of P1, so a path of P1 would reveal that the caller's point was
  // used instead of the node's.
  const auto results = cesar2({a, b}, kMatchExact, 59, 18);
  ASSERT_EQ(results.size(), 1u);
  const ProviderResult& r = results[0];
  EXPECT_EQ(r.ConnectionNode, (ConnectionNodeInfo{"b", "LUND 1:2", "unknown", 59.6, 18.6}));
  EXPECT_EQ(r.Hub, (HubInfo{"Hub", 7, "hub", "Gata 1", "", "LUND", ""}));
  EXPECT_EQ(r.QueriedAt, synced);
  ASSERT_EQ(r.Products.size(), 1u);  // no area products: the organisation's catalogue
  EXPECT_EQ(r.Products[0].Name, "org product");
  // Transport from the representative node's own position: P2 at 59.5,18.5.
  EXPECT_EQ(r.Transport, (TransportInfo{"mapped", {"P2"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(q_.calls, (std::vector<std::string>{"areas", "synced cesar2 A", "hub A 42", "org products A"}));
}

TEST_F(AvailabilityTest, LooserMatchesGiveTheNearestNode) {
  storage::AvailabilityNode near = placed(node("A", 2, "near"), 59.01, 18.01);
  near.DistanceM = 120.5;
  near.DpOid = 5;
  storage::AvailabilityNode far = placed(node("A", 0, "far"), 59.02, 18.02);
  far.DistanceM = 300;
  // Must not appear in the result: a match that is not exact offers neither the organisation's
  // catalogue nor a hub.
  q_.org_products["A"] = {cachedProduct("never", "A")};

  auto results = cesar2({near, far}, kMatchNearbyPoint, 59, 18);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].NearestNode, (NearestNodeInfo{"near", "", "nearnet", "nearby_point", 120.5, 59.01, 18.01, 5}));
  EXPECT_FALSE(results[0].ConnectionNode.has_value());
  EXPECT_FALSE(results[0].Hub.has_value());
  EXPECT_TRUE(results[0].Products.empty());

  // The node still carries DistanceM 120.5, but a street match leaves the distance out of the
  // result.
  results = cesar2({near}, kMatchStreet, 59, 18);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].NearestNode->Match, "street");
  EXPECT_FALSE(results[0].NearestNode->DistanceM.has_value());
  // Looks over the calls of both runs, since an unwanted lookup need not leave a trace in the
  // results.
  for (const auto& call : q_.calls) {
    EXPECT_FALSE(call.starts_with("hub") || call.starts_with("org products")) << call;
  }
}

TEST_F(AvailabilityTest, NoPositionAnywhere) {
  q_.org_products["A"] = {cachedProduct("catalogue", "A")};
  // Neither the node nor the query has a position, so there is no area lookup and transport is
  // unknown. The organisation's catalogue needs no position and is still used.
  const auto results = cesar2({node("A", 0)}, kMatchExact, 0, 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Products.size(), 1u);
  EXPECT_EQ(results[0].Transport, TransportInfo{"unknown"});
  EXPECT_EQ(q_.calls, (std::vector<std::string>{"synced cesar2 A", "org products A"}));
  EXPECT_TRUE(cesar2({}, kMatchExact, 59, 18).empty());
}

TEST_F(AvailabilityTest, LookupFailuresAreLoggedAndLeftOut) {
  struct Case {
    std::string message;
    std::function<void(FakeQueries&)> fail;
  };
  // In the last case both lookups fail: the failed area products leave the list empty, so the
  // catalogue is tried next and fails as well.
  const Case cases[] = {
      {"CESAR2 area lookup failed", [](FakeQueries& q) { q.areas.error = "boom"; }},
      {"CESAR2 hub mapping lookup failed", [](FakeQueries& q) { q.hub_error = "boom"; }},
      {"CESAR2 product lookup failed", [](FakeQueries& q) { q.products_error = "boom"; }},
      {"CESAR2 org product lookup failed",
       [](FakeQueries& q) {
         q.products_error = "boom";
         q.org_products_error = "boom";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new fake, handler and log capture per case, so an error set by one does not reach the
    // next.
    FakeQueries q;
    storage::CESARAreaMatch area;
    area.Name = "a";
    // An area with a DpOid brings about the area product lookup, as the node's DpOid of 9 does for
    // the hub lookup. Without them these failures would not be reached.
    area.DpOid = 3;
    q.areas.value = {area};
    c.fail(q);
    AvailabilityHandler h(q, [] { return availabilityGraph(); });
    testsupport::LogCapture logs;
    storage::AvailabilityNode n = placed(node("A", 0), 59, 18);
    n.DpOid = 9;
    const auto results = h.resolveCESAR2(ctx_, {n}, kMatchExact, 59, 18);
    // The organisation still gets its result; just the failed detail is missing from it.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Products.empty());
    const auto lines = logs.With(c.message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"level\":\"warning\""), std::string::npos);
  }
}

// ---- Transport ----

TEST_F(AvailabilityTest, TransportAtAPoint) {
  // A scope admits stations of the named providers and those without a provider. The empty scope
  // used in the other calls puts no limit on the provider.
  const std::vector<std::string> twf{"telia_twf", "ravlin"};
  // "unknown" means that nothing could be judged, for want of a position or a graph; "unmapped"
  // means that the graph was searched and held no suitable station.
  EXPECT_EQ(h_.resolveTransport({}, 0, 0), TransportInfo{"unknown"});
  EXPECT_EQ(graph_calls_, 0);                                  // 0,0 never consults the graph
  EXPECT_EQ(h_.resolveTransport({}, 0, 18).Status, "mapped");  // one zero axis is a real place
  EXPECT_EQ(h_.resolveTransport({}, 59, 18), (TransportInfo{"mapped", {"P1"}, std::nullopt, std::nullopt}));
  // P1 belongs to another provider: the nearest in scope or without provider.
  EXPECT_EQ(h_.resolveTransport(twf, 59, 18).Path, std::vector<std::string>{"P2"});
  EXPECT_EQ(h_.resolveTransport(twf, 58.1, 17.1).Path, std::vector<std::string>{"P3"});
  auto only_other = std::make_shared<graph::Graph>();
  only_other->AddNode(graph::Node{.StationID = "X", .HasPresence = true, .Lat = 59, .Lon = 18, .Provider = "other"});
  graph_ = only_other;
  EXPECT_EQ(h_.resolveTransport(twf, 59, 18), TransportInfo{"unmapped"});
  graph_ = nullptr;
  EXPECT_EQ(h_.resolveTransport({}, 59, 18), TransportInfo{"unknown"});
}

TEST_F(AvailabilityTest, TransportFromAStation) {
  // An empty id is unknown, since there is no station to ask about. An id missing from the graph
  // and a station with no route to a presence are both unmapped.
  EXPECT_EQ(h_.resolveTransportByNode(""), TransportInfo{"unknown"});
  EXPECT_EQ(h_.resolveTransportByNode("MISSING"), TransportInfo{"unmapped"});
  EXPECT_EQ(h_.resolveTransportByNode("ISO"), TransportInfo{"unmapped"});
  // P2 has presence itself, so the path is that one station and the charges stay unset, which is
  // not the same as charges of 0.
  EXPECT_EQ(h_.resolveTransportByNode("P2"), (TransportInfo{"mapped", {"P2"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(h_.resolveTransportByNode("A1"), (TransportInfo{"mapped", {"A1", "B1", "P2"}, 150, 1000}));

  // Gives the last station of that path, or an empty string when there is no id, no route or no
  // graph.
  EXPECT_EQ(h_.nearestColocatedFromHome("A1"), "P2");
  EXPECT_EQ(h_.nearestColocatedFromHome("P3"), "P3");
  EXPECT_EQ(h_.nearestColocatedFromHome("ISO"), "");
  EXPECT_EQ(h_.nearestColocatedFromHome(""), "");

  // g does not own the graph, so it must not be used after graph_ is reset below.
  const graph::Graph* g = graph_.get();
  EXPECT_EQ(twfBMPath(g, "A1"), (BMPathInfo{true, "ok", "P2"}));
  EXPECT_EQ(twfBMPath(g, "P1"), (BMPathInfo{true, "ok", "P1"}));
  // A known station without a route gives a definite no with its reason, whereas a missing
  // station, an empty id or a null graph gives no answer at all.
  EXPECT_EQ(twfBMPath(g, "ISO"), (BMPathInfo{false, "no_colocation_at_endpoint", ""}));
  EXPECT_EQ(twfBMPath(g, "MISSING"), std::nullopt);
  EXPECT_EQ(twfBMPath(g, ""), std::nullopt);
  EXPECT_EQ(twfBMPath(nullptr, "A1"), std::nullopt);

  graph_ = nullptr;
  EXPECT_EQ(h_.resolveTransportByNode("A1"), TransportInfo{"unknown"});
  EXPECT_EQ(h_.nearestColocatedFromHome("A1"), "");
}

}  // namespace
}  // namespace korvane::handlers
