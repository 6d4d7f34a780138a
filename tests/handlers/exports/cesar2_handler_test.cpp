// The CESAR2 export endpoints over the real database: the client records made from
// cached nodes and areas, paging, the supplier-name filter and its fallback when the
// organisations cannot be read, conditional requests, and the area stream whole and
// cut short.
#include "internal/server/handlers/exports/cesar2_handler.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/handlers/exports/export_test_support.hpp"
#include "tests/handlers/storage_suite.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;
using testsupport::ExecSQL;
using Op = Response (CESAR2Handler::*)(Request&);

// An empty if_modified_since sets no header at all, so the handler sees an unconditional request
// rather than one with a blank date.
Request query(std::vector<std::pair<std::string, std::string>> q, std::string if_modified_since = "") {
  Request r;
  r.query = std::move(q);
  if (!if_modified_since.empty()) {
    r.headers.Set("If-Modified-Since", if_modified_since);
  }
  return r;
}

// `name` and `alias` are pasted in as SQL expressions, so text brings its own quotes ("'Telia'")
// and NULL is passed bare, while `id` is quoted here.
std::string orgSQL(const std::string& id, const std::string& name, const std::string& alias = "NULL") {
  return fmt::format(
      "INSERT INTO tracked_organizations (backend, backend_id, name, alias, created_at, updated_at)"
      " VALUES ('cesar2', '{}', {}, {}, now(), now());",
      id, name, alias);
}

// A CESAR2 node of `org`; `extra` names further columns and `values` their values.
std::string nodeSQL(const std::string& id, const std::string& org, const std::string& type,
                    const std::string& extra = "", const std::string& values = "") {
  // `extra` and `values` must match column for column. Their leading commas are added when they
  // are not empty, so a plain node is still valid SQL. The values are raw SQL, so text in them
  // needs its own quotes. Nodes made here share dp_oid 7, dp_otype 2917 and one sync time, which
  // the expected properties and Last-Modified values rely on.
  return fmt::format(
      "INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, dp_oid, dp_otype,"
      " synced_at{}) VALUES ('cesar2', '{}', '{}', '{}', 'Nod {}', 7, 2917, '2024-05-01 10:00:00+00'{});",
      extra.empty() ? "" : ", " + extra, id, org, type, id, values.empty() ? "" : ", " + values);
}

// A current CESAR2 area with a small square geometry and the given properties.
std::string areaSQL(const std::string& id, const std::string& properties, const std::string& synced_at) {
  // `properties` lands between single quotes as it stands, so it must not contain one. Its JSON
  // braces need no doubling, because fmt does not scan arguments for placeholders.
  return fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, synced_at, geometry) VALUES ('cesar2_dark_fiber', 'cesar2',"
      " '{}', 'dark_fiber', 'Område {}', 'h', '{}', now(), true, now(), now(), '{}',"
      " ST_MakeEnvelope(18, 59, 18.01, 59.01, 4326));",
      id, id, properties, synced_at);
}

// Tests start from empty tables and a new handler, so they can expect exact totals. `logs_` is
// read for the messages of failed loads and counts, `plain_` for the PERF and ERROR lines of the
// area stream.
class CESAR2HandlerTest : public testing::StorageSuite {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"cached_nodes", "tracked_organizations", "fiber_areas"});
    handler_ = std::make_unique<CESAR2Handler>(storage_->DB(), *storage_, plain_.Logger());
  }

  // `body` stays JSON null when the answer has no body, as with a 304. `raw` keeps the headers and
  // the exact bytes, which tests need for key order and escaping, since parsing loses both.
  struct Answer {
    int status = 0;
    json body;
    Response raw;
  };
  Answer call(Op op, Request r) {
    // The endpoint arrives as a member pointer, so a table of cases can hold it as data. The
    // request is taken by value to give the endpoint the lvalue its Request& needs.
    Response res = (handler_.get()->*op)(r);
    Answer a{res.status, json(), res};
    // json::parse throws on empty text, so a 304 has to skip it.
    if (!res.body.empty()) {
      a.body = json::parse(res.body);
    }
    return a;
  }

  testsupport::LogCapture logs_;
  testing::PlainLines plain_;
  // Declared after `plain_` and so destroyed before it: the handler's logger holds a pointer to
  // `plain_`.
  std::unique_ptr<CESAR2Handler> handler_;
};

TEST_F(CESAR2HandlerTest, NodesAsClientRecords) {
  // The three organisations give the three outcomes for a provider: 100 has a name and yields
  // "Telia", 200 has no row and falls back to its id, and 300 has a row with neither name nor
  // alias, so the key is left out. The second nearest_a_nodes entry has values of the wrong kind:
  // 2917.9 is cut to 2917, the text "43" becomes 0 and the number 5 gives no name.
  ExecSQL(orgSQL("100", "'Telia'") + orgSQL("300", "NULL", "''") +
          nodeSQL("2917-1", "100", "area",
                  "street, postal_code, city, county, country, latitude, longitude, northing, easting,"
                  " connection_state, has_dark_fiber, has_pole, property_designation, nearest_a_nodes, remark",
                  "'Storgatan 1', '111 22', 'STOCKHOLM', 'Stockholms län', 'SE', 59.33, 18.06, 6580822.5, 674032,"
                  " 1, true, true, 'KUNGSHOLMEN 1:1', '[{\"dp_otype\": 2917, \"dp_oid\": 42, \"name\": \"A\"},"
                  " {\"dp_otype\": 2917.9, \"dp_oid\": \"43\", \"name\": 5}]', 'not exported'") +
          nodeSQL("2917-2", "200", "connection", "street, connection_state", "'Lillgatan', 5") +
          nodeSQL("2917-3", "300", "asset"));

  const Answer a = call(&CESAR2Handler::ListNodes, query({}));
  ASSERT_EQ(a.status, 200);
  // Empty parts are treated differently by level. A node with just a street still shows empty
  // `number` and `city` but no postal code or county, and a node without any address column has no
  // `address` key. Services are written out even when false. The stored remark does not appear.
  const json want = json::parse(R"({
    "success": true,
    "data": [
      {"id": "2917-1", "backend": "cesar2", "provider": "Telia", "type": "area", "name": "Nod 2917-1",
       "address": {"street": "Storgatan 1", "number": "", "postal_code": "111 22", "city": "STOCKHOLM",
                   "county": "Stockholms län", "country": "SE", "latitude": 59.33, "longitude": 18.06},
       "northing": 6580822.5, "easting": 674032, "connection_state": "offnet",
       "services": {"dark_fiber": true, "ethernet": false, "wdm": false, "site_access": false, "power": false,
                    "redundancy": false, "pipe_and_duct": false, "pole": true},
       "property_designation": "KUNGSHOLMEN 1:1",
       "nearest_a_nodes": [{"dp_otype": 2917, "dp_oid": 42, "name": "A"}, {"dp_otype": 2917, "dp_oid": 0}],
       "properties": {"dp_oid": 7, "dp_otype": 2917}},
      {"id": "2917-2", "backend": "cesar2", "provider": "200", "type": "connection", "name": "Nod 2917-2",
       "address": {"street": "Lillgatan", "number": "", "city": ""}, "connection_state": "unknown",
       "services": {"dark_fiber": false, "ethernet": false, "wdm": false, "site_access": false, "power": false,
                    "redundancy": false, "pipe_and_duct": false, "pole": false},
       "properties": {"dp_oid": 7, "dp_otype": 2917}},
      {"id": "2917-3", "backend": "cesar2", "type": "asset", "name": "Nod 2917-3", "connection_state": "unknown",
       "services": {"dark_fiber": false, "ethernet": false, "wdm": false, "site_access": false, "power": false,
                    "redundancy": false, "pipe_and_duct": false, "pole": false},
       "properties": {"dp_oid": 7, "dp_otype": 2917}}
    ],
    "meta": {"total": 3, "page": 1, "page_size": 10000, "total_pages": 1, "backend": "cesar2"},
    "errors": null
  })");
  // Parsed objects compare without regard to key order, and 674032 equals 674032.0, so the order
  // of the keys needs the separate look at the raw text below.
  EXPECT_EQ(a.body, want) << a.body.dump(2);
  // Keys in record order.
  EXPECT_NE(a.raw.body.find(R"({"id":"2917-1","backend":"cesar2","provider":"Telia","type":"area")"),
            std::string::npos);
  // The nodes share the sync time set in nodeSQL, so the newest one is that same time, written as
  // an HTTP date.
  EXPECT_EQ(a.raw.headers.Get("Last-Modified"), "Wed, 01 May 2024 10:00:00 GMT");
}

// Stored states 0, 1 and 2 have words of their own. A number outside that range, on either side,
// and a NULL both read "unknown" instead of failing the request.
TEST_F(CESAR2HandlerTest, ConnectionStates) {
  struct Case {
    const char* state;
    const char* want;
  } cases[] = {{"0", "onnet"},   {"1", "offnet"},   {"2", "nearnet"},
               {"5", "unknown"}, {"-1", "unknown"}, {"NULL", "unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // Clearing the table for each case keeps the answer at one entry, so index 0 is the node just
    // inserted.
    testsupport::TruncateTables({"cached_nodes"});
    ExecSQL(nodeSQL("c", "100", "connection", "connection_state", c.state));
    const Answer a = call(&CESAR2Handler::ListConnectivity, query({}));
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(a.body["data"].size(), 1u);
    // The word appears at two levels, on the entry itself and on the node record inside it, and
    // the two must agree.
    EXPECT_EQ(a.body["data"][0]["status"], c.want);
    EXPECT_EQ(a.body["data"][0]["nearest_node"]["connection_state"], c.want);
  }
}

TEST_F(CESAR2HandlerTest, ConnectivityListsConnectionNodes) {
  // The area node a1 belongs to the same organisation as c1, so its absence from the answer shows
  // that the node type decides what is listed.
  ExecSQL(orgSQL("100", "'Telia'") + nodeSQL("c1", "100", "connection", "connection_state", "2") +
          nodeSQL("c2", "200", "connection") + nodeSQL("a1", "100", "area"));
  const Answer a = call(&CESAR2Handler::ListConnectivity, query({}));
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.body["data"].size(), 2u);
  const json& first = a.body["data"][0];
  EXPECT_EQ(first["status"], "nearnet");
  EXPECT_EQ(first["supplier_id"], "100");
  EXPECT_EQ(first["supplier_name"], "Telia");
  EXPECT_EQ(first["nearest_node"]["id"], "c1");
  EXPECT_EQ(first["nearest_node"]["provider"], "Telia");
  // The key is missing here rather than null, unlike in the area stream, where distance_meters is
  // present and null.
  EXPECT_FALSE(first.contains("distance_meters"));
  // Organisation 200 has no row, so its id stands in for the name, as it does in the node list.
  EXPECT_EQ(a.body["data"][1]["supplier_name"], "200");
  EXPECT_EQ(a.body["meta"]["total"], 2);

  // With org_id the total of two narrows to the one connection node of organisation 200.
  const Answer one = call(&CESAR2Handler::ListConnectivity, query({{"org_id", "200"}}));
  ASSERT_EQ(one.body["data"].size(), 1u);
  EXPECT_EQ(one.body["data"][0]["nearest_node"]["id"], "c2");
}

TEST_F(CESAR2HandlerTest, PagesWalkThePrimaryKeyOrder) {
  std::string sql;
  for (int i = 1; i <= 5; ++i) {
    // Inserted out of name order; the pages follow the insertion (primary key).
    sql += nodeSQL(fmt::format("n{}", 6 - i), "100", "area");
  }
  ExecSQL(sql);
  // The loop inserts n5 first and n1 last, so the expected ids run downwards. Five rows at two a
  // page make three pages, the last with one row, while five at five make exactly one. A page past
  // the end is an empty list with status 200 and its number echoed back. Page 0 becomes 1, size
  // 50000 is cut to 10000, and a size that is not a number also gives 10000.
  struct Case {
    const char* page;
    const char* page_size;
    std::vector<std::string> ids;
    // Sixty-four bits wide for the last case, which asks for the largest such page number. Its row
    // offset, (page - 1) * 10000, does not fit in 64 bits, yet the answer must be an empty page
    // and not an error or a wrapped offset.
    std::int64_t want_page, want_size, total_pages;
  } cases[] = {
      {"1", "2", {"n5", "n4"}, 1, 2, 3},
      {"2", "2", {"n3", "n2"}, 2, 2, 3},
      {"3", "2", {"n1"}, 3, 2, 3},
      {"4", "2", {}, 4, 2, 3},
      {"0", "50000", {"n5", "n4", "n3", "n2", "n1"}, 1, 10000, 1},
      {"2", "abc", {}, 2, 10000, 1},
      {"1", "5", {"n5", "n4", "n3", "n2", "n1"}, 1, 5, 1},
      {"9223372036854775807", "10000", {}, 9223372036854775807, 10000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + "/" + c.page_size);
    const Answer a = call(&CESAR2Handler::ListNodes, query({{"page", c.page}, {"page_size", c.page_size}}));
    ASSERT_EQ(a.status, 200) << a.body;
    std::vector<std::string> ids;
    for (const auto& n : a.body["data"]) ids.push_back(n["id"]);
    EXPECT_EQ(ids, c.ids);
    // The total counts all matching rows, so it stays 5 even on the pages that come back empty.
    EXPECT_EQ(a.body["meta"]["total"], 5);
    EXPECT_EQ(a.body["meta"]["page"], c.want_page);
    EXPECT_EQ(a.body["meta"]["page_size"], c.want_size);
    EXPECT_EQ(a.body["meta"]["total_pages"], c.total_pages);
  }
}

TEST_F(CESAR2HandlerTest, ProviderFilterMatchesPartsOfNames) {
  // "tel" is found at the start of Telia and inside Hotel Net, so a match may begin anywhere in
  // the name. Organisation 300 has an empty name and is found by its alias. Matching "åre" against
  // "ÅRE" needs case folding beyond ASCII.
  ExecSQL(orgSQL("100", "'Telia'") + orgSQL("200", "'Hotel Net'") + orgSQL("300", "''", "'ÅRE ENERGI'") +
          orgSQL("400", "'Other'") + nodeSQL("a", "100", "area") + nodeSQL("b", "200", "area") +
          nodeSQL("c", "300", "area") + nodeSQL("d", "400", "area"));
  // The second case joins two filters: "TEL" alone gives a and b, and org_id 200 leaves b. The
  // last one matches no organisation and must give an empty list, not the unfiltered one.
  struct Case {
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::string> ids;
  } cases[] = {
      {{{"provider", "tel"}}, {"a", "b"}},
      {{{"provider", "TEL"}, {"org_id", "200"}}, {"b"}},
      {{{"provider", "åre"}}, {"c"}},
      {{{"provider", "nobody"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query[0].second);
    const Answer a = call(&CESAR2Handler::ListNodes, query(c.query));
    ASSERT_EQ(a.status, 200);
    std::vector<std::string> ids;
    for (const auto& n : a.body["data"]) ids.push_back(n["id"]);
    // Sorted because this test is about which nodes are found, not their order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids);
    // Total and page count are taken after the filter, and an empty result still reports one page.
    EXPECT_EQ(a.body["meta"]["total"], c.ids.size());
    EXPECT_EQ(a.body["meta"]["total_pages"], 1);
  }
}

TEST_F(CESAR2HandlerTest, NamesFallBackToIdsWhileTheOrganisationsCannotBeRead) {
  ExecSQL(orgSQL("100", "'Telia'") + nodeSQL("a", "100", "area"));
  // Renaming the table makes reading the organisations fail while the nodes stay readable.
  ExecSQL("ALTER TABLE tracked_organizations RENAME TO tracked_organizations_away");
  const Answer listed = call(&CESAR2Handler::ListNodes, query({}));
  const Answer filtered = call(&CESAR2Handler::ListNodes, query({{"provider", "tel"}}));
  // The name is restored before the first assertion. A failing ASSERT leaves the test at once, and
  // the table would then be missing for the tests that follow.
  ExecSQL("ALTER TABLE tracked_organizations_away RENAME TO tracked_organizations");

  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body["data"][0]["provider"], "100");
  ASSERT_EQ(filtered.status, 200);
  // Without names the filter can match nothing, so the answer is empty. Ignoring the filter would
  // hand out nodes of other suppliers.
  EXPECT_EQ(filtered.body["data"], json::array());
  EXPECT_EQ(filtered.body["meta"]["total"], 0);
  // One message for each of the two requests: the second tries the load again and reports its own
  // failure.
  EXPECT_EQ(logs_.With("Failed to load org names for CESAR2 export").size(), 2u);
  EXPECT_NE(logs_.With("Failed to load org names for CESAR2 export")[0].find("tracked_organizations"),
            std::string::npos);

  // The failed loads left nothing behind: the next request loads the names.
  const Answer later = call(&CESAR2Handler::ListNodes, query({}));
  EXPECT_EQ(later.body["data"][0]["provider"], "Telia");
}

TEST_F(CESAR2HandlerTest, ConditionalRequests) {
  // Node c gets the newest sync time, 0.75 seconds after that of a. Being a connection node, it
  // sets the date for both the node list and the connectivity list.
  ExecSQL(nodeSQL("a", "100", "area") + nodeSQL("c", "100", "connection", "", "") +
          "UPDATE cached_nodes SET synced_at = '2024-05-01 10:00:00.750+00' WHERE backend_id = 'c';" +
          areaSQL("A1", R"({"org_unit_id": "100"})", "2024-05-02 08:30:15.250+00"));
  // HTTP dates carry whole seconds. If 10:00:00.750 were compared uncut, it would be newer than
  // the 10:00:00 the client was given, and the equal cases would answer 200 each time. A date that
  // cannot be parsed counts as no condition.
  struct Case {
    const char* name;
    Op op;
    const char* since;
    int status;
    const char* last_modified;
  } cases[] = {
      // The sub-second part of the newest sync time is cut off before comparing.
      {"nodes equal", &CESAR2Handler::ListNodes, "Wed, 01 May 2024 10:00:00 GMT", 304, "Wed, 01 May 2024 10:00:00 GMT"},
      {"nodes later", &CESAR2Handler::ListNodes, "Thu, 02 May 2024 00:00:00 GMT", 304, "Wed, 01 May 2024 10:00:00 GMT"},
      {"nodes a second earlier", &CESAR2Handler::ListNodes, "Wed, 01 May 2024 09:59:59 GMT", 200,
       "Wed, 01 May 2024 10:00:00 GMT"},
      {"nodes unparsable", &CESAR2Handler::ListNodes, "yesterday", 200, "Wed, 01 May 2024 10:00:00 GMT"},
      {"connectivity equal", &CESAR2Handler::ListConnectivity, "Wed, 01 May 2024 10:00:00 GMT", 304,
       "Wed, 01 May 2024 10:00:00 GMT"},
      {"areas equal", &CESAR2Handler::ListAreas, "Thu, 02 May 2024 08:30:15 GMT", 304, "Thu, 02 May 2024 08:30:15 GMT"},
      {"areas a second earlier", &CESAR2Handler::ListAreas, "Thu, 02 May 2024 08:30:14 GMT", 200,
       "Thu, 02 May 2024 08:30:15 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = call(c.op, query({}, c.since));
    EXPECT_EQ(a.status, c.status);
    // Last-Modified is expected on the 304 answers as well as on the full ones.
    EXPECT_EQ(a.raw.headers.Get("Last-Modified"), c.last_modified);
    // The body is empty exactly when the status is 304.
    EXPECT_EQ(a.raw.body.empty(), c.status == 304);
  }

  // Nothing synced for the organisation: no Last-Modified, always the full answer.
  const Answer none = call(&CESAR2Handler::ListNodes, query({{"org_id", "999"}}, "Thu, 02 May 2024 00:00:00 GMT"));
  EXPECT_EQ(none.status, 200);
  EXPECT_FALSE(none.raw.headers.Has("Last-Modified"));
}

TEST_F(CESAR2HandlerTest, AreasAsClientRecords) {
  // Three areas are stored but the last is then marked as not current, which is why the answer
  // holds two. The first has text as its organisation unit and the second a number.
  ExecSQL(orgSQL("100", "'Telia'") +
          areaSQL("2913-1", R"({"org_unit_id": "100", "dp_oid": 1, "note": "<b>"})", "2024-05-02 08:00:00+00") +
          areaSQL("2913-2", R"({"org_unit_id": 100})", "2024-05-02 08:00:00+00") +
          areaSQL("2913-3", R"({"org_unit_id": "555"})", "2024-05-02 08:00:00+00") +
          "UPDATE fiber_areas SET is_current = false WHERE provider_area_id = '2913-3';");
  const Answer a = call(&CESAR2Handler::ListAreas, query({}));
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.body["data"].size(), 2u);
  const json& first = a.body["data"][0];
  EXPECT_EQ(first["id"], "2913-1");
  EXPECT_EQ(first["backend"], "cesar2");
  EXPECT_EQ(first["provider"], "Telia");
  EXPECT_EQ(first["type"], "dark_fiber");
  EXPECT_EQ(first["name"], "Område 2913-1");
  EXPECT_EQ(first["geometry"]["type"], "Polygon");
  // The stored properties come through whole, including keys the export has no field for.
  EXPECT_EQ(first["properties"], json::parse(R"({"org_unit_id": "100", "dp_oid": 1, "note": "<b>"})"));
  EXPECT_FALSE(first.contains("geometry_3d"));
  EXPECT_FALSE(first.contains("pricing_zone"));
  // The angle brackets are escaped in the text sent. Parsing turns them back, so this has to be
  // checked on the raw body.
  EXPECT_NE(a.raw.body.find(R"("note":"\u003cb\u003e")"), std::string::npos);
  // An organisation unit that is not text names no provider.
  EXPECT_FALSE(a.body["data"][1].contains("provider"));
  EXPECT_EQ(a.body["meta"], json::parse(R"({"total": 2, "page": 1, "page_size": 10000, "total_pages": 1,
                                             "backend": "cesar2"})"));

  // The organisation unit is compared as text, whatever its JSON kind.
  const Answer paged = call(&CESAR2Handler::ListAreas, query({{"org_id", "100"}, {"page", "3"}, {"page_size", "1"}}));
  // Both areas match, one holding "100" and the other 100. At one row a page that makes two pages,
  // so page 3 is empty while the total stays 2.
  EXPECT_EQ(paged.body["data"], json::array());
  EXPECT_EQ(paged.body["meta"]["total"], 2);
  EXPECT_EQ(paged.body["meta"]["total_pages"], 2);
}

TEST_F(CESAR2HandlerTest, NULByteIsRefused) {
  ExecSQL(nodeSQL("a", "100", "area"));
  // The length is given because a string built from the bare literal would end at the NUL and ask
  // for plain organisation 100.
  const Answer a = call(&CESAR2Handler::ListNodes, query({{"org_id", std::string("100\0x", 5)}}));
  EXPECT_EQ(a.status, 500);
  // The count is the step that fails, and the client gets a general message. The cause, the NUL
  // byte, is found in the log.
  EXPECT_EQ(a.body["error"]["message"], "failed to count nodes");
  ASSERT_EQ(logs_.With("Failed to count CESAR2 nodes").size(), 1u);
  EXPECT_NE(logs_.With("Failed to count CESAR2 nodes")[0].find("NUL byte"), std::string::npos);
}

TEST_F(CESAR2HandlerTest, StreamAreas) {
  ExecSQL(areaSQL("2913-1", R"({"org_unit_id": "100"})", "2024-05-02 08:00:00+00") +
          areaSQL("2913-2", R"({"org_unit_id": "200"})", "2024-05-02 08:00:00+00"));
  // The filter leaves one of the two stored areas, which also fixes the row count in the PERF
  // line.
  Request r = query({{"org_id", "100"}});
  const Response res = handler_->StreamAreas(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
  // The rows are written while the stream runs, so the body and the log line can be checked only
  // after this call.
  const testing::Streamed s = testing::RunStream(res);
  EXPECT_TRUE(s.complete);
  // The stream is a bare JSON array, without the success, data and meta wrapper of the paged list.
  const json body = json::parse(s.body);
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0]["provider_area_id"], "2913-1");
  EXPECT_TRUE(body[0]["distance_meters"].is_null());
  const auto lines = plain_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Just the start of the line is compared, because the duration after it varies.
  EXPECT_TRUE(lines[0].starts_with("PERF stream-cesar2-areas: 1 rows in ")) << lines[0];
}

TEST_F(CESAR2HandlerTest, StreamCutMidway) {
  // 300 areas of about 10 KB come to roughly 3 MB, so the stream has a second chunk to refuse.
  ExecSQL(testing::ManyAreasSQL("cesar2_dark_fiber", "cesar2", 300));
  Request r = query({});
  const Response res = handler_->StreamAreas(r);
  // The first chunk is accepted and the second refused, so the body is cut inside the array.
  const testing::Streamed s = testing::RunStream(res, 1);
  EXPECT_FALSE(s.complete);
  EXPECT_TRUE(s.body.starts_with("["));
  // The closing bracket must be missing: a client then sees broken JSON and cannot take a partial
  // export for a full one.
  EXPECT_FALSE(s.body.ends_with("]"));
  const auto lines = plain_.Lines();
  // A single line means that a cut stream reports its error and no PERF line beside it.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR streaming CESAR2 areas (after ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": export sink closed")) << lines[0];
}

}  // namespace
}  // namespace korvane::handlers
