// The AF34 cache exports against the real table: the filters, paging, the entry
// form with times in the session's offset, the NDJSON stream and how it ends when
// a row cannot be read or the session goes away, the statistics' buckets, the
// single row and every error answer.
#include "internal/server/handlers/cache_admin/af34_cache_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "internal/server/handlers/cache_admin/af34_cache_conditions.hpp"
#include "internal/server/handlers/cache_admin/af34_cache_stats.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;
using testsupport::ExecSQL;
using Query = std::vector<std::pair<std::string, std::string>>;

// A pool whose sessions run in `zone`.
std::unique_ptr<pool::Pool> openPool(std::string_view zone) {
  // The zone goes in as a startup option of the connection string, so each session the pool opens
  // has it from its first statement, replacements included. The text is appended in key=value
  // form, so the test database's string must have that form and not be a URI.
  auto db = pool::Pool::Open({.connection_string = fmt::format("{} options='-c TimeZone={}'",
                                                               testsupport::TestDatabase().ConnectionString(), zone)});
  EXPECT_TRUE(db.has_value());
  // A failed open is recorded as a non-fatal failure and gives nullptr. Callers must therefore
  // check the pointer with ASSERT_NE before they build a handler on it.
  return db ? std::move(*db) : nullptr;
}

// Inserts one row: an address in Kista under `point_id`, source csv, imported and
// updated now, with `columns` (column name to SQL expression) on top.
void insertRow(const std::string& point_id, std::map<std::string, std::string> columns = {}) {
  // Values are SQL expressions pasted into the statement as they stand, so text needs its own
  // single quotes and now() or a subquery works too. point_id is the exception: it is quoted here
  // and must not contain a quote itself.
  std::map<std::string, std::string> all = {{"street", "'Storgatan'"},
                                            {"street_number", "'1'"},
                                            {"city", "'KISTA'"},
                                            {"point_id", "'" + point_id + "'"},
                                            {"source", "'csv'"}};
  for (auto& [k, v] : columns) {
    // Assignment replaces a default such as city, so a column is never named twice in the INSERT,
    // which PostgreSQL would reject.
    all[k] = v;
  }
  std::string names, values;
  // Names and values are built in the same pass over the map, which keeps the n-th value under the
  // n-th column.
  for (const auto& [k, v] : all) {
    names += (names.empty() ? "" : ", ") + k;
    values += (values.empty() ? "" : ", ") + v;
  }
  ExecSQL(fmt::format("INSERT INTO telia_af34_cache ({}) VALUES ({})", names, values));
}

// The query is a list of pairs and not a map, so a test can repeat a name and choose the order, as
// the conditions test does with two source values.
Request get(Query query = {}) {
  Request r;
  r.method = "GET";
  r.query = std::move(query);
  return r;
}

// A plain, unstreamed answer with its body already parsed. Comparisons on it ignore key order and
// spacing, so tests that care about the exact bytes call the handler directly instead.
struct Answer {
  int status = 0;
  json body;
};

// Takes the operation as a member pointer so that one helper serves the list, the single row, the
// statistics and a stream that fails before it starts. The request is passed by value because the
// handler wants a mutable reference, and the case tables must stay as they are. A body that is not
// JSON makes parse throw, which fails the test.
Answer call(AF34CacheHandler& h, Response (AF34CacheHandler::*op)(Request&), Request r) {
  Response res = (h.*op)(r);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  EXPECT_FALSE(res.stream);
  return {res.status, json::parse(res.body)};
}

// What a client of the stream would have received. complete stays false when the response has no
// stream function, as with a 400, so it is only meaningful next to a 200.
struct Streamed {
  int status = 0;
  std::string content_type;
  std::string body;
  bool complete = false;
};

// Runs the response's stream function with a sink that collects the chunks. Each chunk is appended
// before on_chunk is asked, so the chunk on which a test answers false is still part of body. The
// sink's result goes back to the stream, where false means that the client takes no more.
Streamed stream(
    AF34CacheHandler& h, Request r,
    const std::function<bool(std::string_view)>& on_chunk = [](std::string_view) { return true; }) {
  Response res = h.StreamCache(r);
  Streamed out{res.status, std::string(res.headers.Get("Content-Type")), res.body, false};
  if (res.stream) {
    out.complete = res.stream([&](std::string_view chunk) {
      out.body.append(chunk);
      return on_chunk(chunk);
    });
  }
  return out;
}

// Keeps the order of the entries, so comparing the result with a list of ids checks the sort order
// as well as the selection.
std::vector<std::string> pointIDs(const json& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) {
    ids.push_back(e["point_id"]);
  }
  return ids;
}

// Only text closed by a line feed counts as a line. For a body of {} LF {} the loop stops with
// start at 3 while the size is 5, and the check after it reports the unfinished line. An empty
// body gives no lines and passes.
std::vector<json> lines(const std::string& body) {
  std::vector<json> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = body.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(json::parse(body.substr(start, nl - start)));
  }
  EXPECT_EQ(start, body.size()) << "the body ends inside a line";
  return out;
}

// The error envelope shared by the failures in these tests. The code is the same for 400, 404 and
// 500, so tests tell them apart by status and message.
json apiError(std::string_view message) {
  return json{{"success", false}, {"error", {{"code", "API_ERROR"}, {"message", message}}}};
}

// Each test starts with an empty table and its own pool in UTC, so expected times end in Z unless
// a test opens another pool. The handler is built on the pool by reference, hence the member
// order: handler_ is declared after db_ and so is destroyed before it.
class AF34CacheHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"telia_af34_cache"});
    db_ = openPool("UTC");
    ASSERT_NE(db_, nullptr);
    handler_ = NewAF34CacheHandler(*db_);
  }

  // Declared first, so it is in place before SetUp opens the pool and is destroyed after the pool
  // and the handler are gone.
  testsupport::LogCapture logs_;
  std::unique_ptr<pool::Pool> db_;
  std::unique_ptr<AF34CacheHandler> handler_;
};

TEST_F(AF34CacheHandlerTest, FiltersListAndStreamTheSameRows) {
  // The import times step back one hour per row, which fixes the newest-first order A, B, C, D
  // that the expected lists rely on. For has_ntp, A and D have a connection point, B has an empty
  // one and C has NULL.
  insertRow("A", {{"twf_o_node", "'ON1'"},
                  {"twf_connection_point", "'CP1'"},
                  {"twf_capacity_color", "1"},
                  {"city", "'GÖTEBORG'"},
                  {"imported_at", "now() - interval '1 hour'"}});
  insertRow("B", {{"twf_o_node", "'ON1'"},
                  {"twf_connection_point", "''"},
                  {"twf_capacity_color", "2"},
                  {"source", "'bff'"},
                  {"imported_at", "now() - interval '2 hours'"}});
  insertRow("C", {{"twf_o_node", "'ON2'"},
                  {"twf_capacity_color", "2"},
                  {"city", "'göteborg'"},
                  {"imported_at", "now() - interval '3 hours'"}});
  insertRow("D", {{"twf_connection_point", "'CP4'"},
                  {"source", "'bff-not-found'"},
                  {"city", "'Lund'"},
                  {"imported_at", "now() - interval '4 hours'"}});
  // The case with every filter narrows step by step: o_node ON1 leaves A and B, has_ntp false
  // leaves B, and B also has colour 2 and source bff. Its city is insertRow's default KISTA, which
  // kista matches without regard to case.
  struct Case {
    const char* name;
    Query query;
    std::vector<std::string> want;
  } cases[] = {
      {"no filters", {}, {"A", "B", "C", "D"}},
      {"o_node", {{"o_node", "ON1"}}, {"A", "B"}},
      {"has_ntp true", {{"has_ntp", "true"}}, {"A", "D"}},
      {"has_ntp false: empty or NULL", {{"has_ntp", "false"}}, {"B", "C"}},
      {"has_ntp TRUE filters nothing", {{"has_ntp", "TRUE"}}, {"A", "B", "C", "D"}},
      {"has_ntp 1 filters nothing", {{"has_ntp", "1"}}, {"A", "B", "C", "D"}},
      {"capacity_color", {{"capacity_color", "2"}}, {"B", "C"}},
      {"capacity_color not a number is ignored", {{"capacity_color", "red"}}, {"A", "B", "C", "D"}},
      {"source", {{"source", "csv"}}, {"A", "C"}},
      {"city without regard to case", {{"city", "göteborg"}}, {"A", "C"}},
      {"city upper case", {{"city", "GÖTEBORG"}}, {"A", "C"}},
      {"empty values filter nothing", {{"o_node", ""}, {"source", ""}, {"city", ""}}, {"A", "B", "C", "D"}},
      {"three filters", {{"o_node", "ON1"}, {"source", "csv"}, {"city", "Göteborg"}}, {"A"}},
      {"every filter",
       {{"o_node", "ON1"}, {"has_ntp", "false"}, {"capacity_color", "2"}, {"source", "bff"}, {"city", "kista"}},
       {"B"}},
      {"nothing matches", {{"o_node", "ON9"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer list = call(*handler_, &AF34CacheHandler::ListCache, get(c.query));
    ASSERT_EQ(list.status, 200) << list.body;
    ASSERT_EQ(list.body.size(), 1u);
    EXPECT_EQ(pointIDs(list.body["data"]["entries"]), c.want);
    EXPECT_TRUE(list.body["data"]["entries"].is_array());
    // total counts the matching rows and not the page. The two agree here only because four rows
    // fit well within the default page.
    EXPECT_EQ(list.body["data"]["total"], c.want.size());

    const Streamed s = stream(*handler_, get(c.query));
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.content_type, "application/x-ndjson");
    EXPECT_TRUE(s.complete);
    const auto rows = lines(s.body);
    EXPECT_EQ(pointIDs(rows), c.want);
    // The same request must give equal entries in the same order from both exports, so a filter or
    // a field handled in only one of them shows up here.
    EXPECT_EQ(json(rows), list.body["data"]["entries"]);
  }
}

TEST(AF34ConditionsTest, PlaceholdersInOrderOfTheFilters) {
  // Numbers follow the builder's fixed filter order, not the order of the query. City, source and
  // o_node arrive in that order, yet o_node becomes $1, source $2 and city $3, and the values are
  // sorted along with them. A filter without a parameter, like has_ntp, must not use up a number,
  // so the colour after it is still $1.
  struct Case {
    const char* name;
    Query query;
    const char* where;
    std::vector<std::string> params;
  } cases[] = {
      {"none", {}, "", {}},
      {"three with values",
       {{"city", "Kista"}, {"source", "csv"}, {"o_node", "ON1"}},
       "WHERE twf_o_node = $1 AND source = $2 AND upper(city) = upper($3)",
       {"ON1", "csv", "Kista"}},
      {"has_ntp takes no parameter",
       {{"has_ntp", "true"}, {"capacity_color", "-2"}},
       "WHERE twf_connection_point IS NOT NULL AND twf_connection_point != '' AND twf_capacity_color = $1",
       {"-2"}},
      {"has_ntp false",
       {{"has_ntp", "false"}},
       "WHERE (twf_connection_point IS NULL OR twf_connection_point = '')",
       {}},
      {"first value of a repeated name", {{"source", "a"}, {"source", "b"}}, "WHERE source = $1", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AF34Conditions got = buildAF34Conditions(get(c.query));
    EXPECT_EQ(got.Where(), c.where);
    EXPECT_EQ(got.params.Values(), c.params);
    // Next is the first free placeholder number, for parameters added after the filters: 1 with
    // none bound, 4 after three.
    EXPECT_EQ(got.Next(), c.params.size() + 1);
  }
}

// A filter value no statement can carry is the caller's mistake: 400 from the
// list and the stream alike, before any query.
TEST_F(AF34CacheHandlerTest, FilterTextThatCannotBeSentIs400) {
  // The values are std::string with explicit lengths because a C string would end at the NUL.
  // "Kis\0ta" would shrink to a valid "Kis", and the lone NUL to an empty value, which filters
  // nothing and would answer 200.
  const struct {
    std::string name;
    std::string value;
  } cases[] = {
      {"city", std::string("Kis\0ta", 6)},
      {"source", "\xff\xfe"},
      {"o_node", std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = "invalid " + c.name + ": must be UTF-8 text without NUL bytes";
    const Answer listed = call(*handler_, &AF34CacheHandler::ListCache, get({{c.name, c.value}}));
    EXPECT_EQ(listed.status, 400);
    EXPECT_EQ(listed.body, apiError(message));
    // The stream is refused before it begins, so the status can still be 400 and the message is in
    // the ordinary body.
    const Streamed streamed = stream(*handler_, get({{c.name, c.value}}));
    EXPECT_EQ(streamed.status, 400);
    EXPECT_EQ(json::parse(streamed.body), apiError(message));
  }
}

TEST_F(AF34CacheHandlerTest, PagingNewestImportFirst) {
  // Row i is i minutes old, so P1 is the newest and P150 the oldest. 150 rows are more than the
  // default page of 100, which lets the count tell a default limit from a large one that was
  // accepted.
  ExecSQL(
      "INSERT INTO telia_af34_cache (street, street_number, city, point_id, source, imported_at)"
      " SELECT 'Gata', i::text, 'Kista', 'P' || i, 'csv', now() - i * interval '1 minute'"
      " FROM generate_series(1, 150) AS i");
  // A limit that is zero, unreadable or above 10000 falls back to 100 and is not cut down to the
  // maximum: 10001 gives 100 rows where 10000 gives all 150. A bad or negative offset counts as 0.
  // Offset 2 starts at P3, and offset 149 leaves only P150.
  struct Case {
    const char* name;
    Query query;
    std::size_t count;
    const char* first;
  } cases[] = {
      {"default", {}, 100, "P1"},
      {"limit 0", {{"limit", "0"}}, 100, "P1"},
      {"limit abc", {{"limit", "abc"}}, 100, "P1"},
      {"limit 10001 is not clamped", {{"limit", "10001"}}, 100, "P1"},
      {"limit 10000", {{"limit", "10000"}}, 150, "P1"},
      {"limit 5", {{"limit", "5"}}, 5, "P1"},
      {"offset", {{"limit", "3"}, {"offset", "2"}}, 3, "P3"},
      {"offset -3", {{"limit", "3"}, {"offset", "-3"}}, 3, "P1"},
      {"offset x", {{"limit", "3"}, {"offset", "x"}}, 3, "P1"},
      {"last row", {{"offset", "149"}}, 1, "P150"},
      {"past the end", {{"offset", "150"}}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = call(*handler_, &AF34CacheHandler::ListCache, get(c.query));
    ASSERT_EQ(a.status, 200);
    const auto ids = pointIDs(a.body["data"]["entries"]);
    // The total does not depend on the page. Even the offset past the end, which returns no
    // entries, reports 150.
    EXPECT_EQ(a.body["data"]["total"], 150);
    ASSERT_EQ(ids.size(), c.count);
    if (c.first != nullptr) {
      EXPECT_EQ(ids.front(), c.first);
    }
    // Compares the number after the P, since as text P10 would sort before P2.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
    }));
  }
}

// Every column set, and the same entry from each of the three readers.
TEST_F(AF34CacheHandlerTest, EntryFormWithEveryColumn) {
  // Some exported names differ from their columns: eth_nordic_max_bw is written as
  // eth_nordic_max_bandwidth and eth_nordic_del_time as eth_nordic_delivery_time. A new column
  // needs a value here and a member in the expected text below.
  insertRow("P-1", {{"entrance", "'B'"},
                    {"postal_code", "'16440'"},
                    {"twf_connection_point", "'CP'"},
                    {"twf_o_node", "'ON'"},
                    {"twf_o_node_fqn", "'ON.FQN'"},
                    {"twf_delivery_normal", "10"},
                    {"twf_delivery_fast", "5"},
                    {"twf_fixed_price", "true"},
                    {"twf_class", "'A'"},
                    {"twf_capacity_color", "3"},
                    {"twf_offers", "'Multi User'"},
                    {"twf_walkway", "'W'"},
                    {"twc_max_bandwidth", "1000"},
                    {"twc_delivery_time", "20"},
                    {"eth_se_max_bandwidth", "10000"},
                    {"eth_se_max_sla", "'Gold'"},
                    {"eth_se_delivery_time", "30"},
                    {"copper_coverage_area", "'CCA'"},
                    {"copper_line_length", "'120'"},
                    {"copper_cabinet", "'CAB'"},
                    {"copper_period", "'P1'"},
                    {"ipse_max_bandwidth", "100"},
                    {"coord_x", "6580994"},
                    {"coord_y", "1628294"},
                    {"raw_response", R"('{"n": 1.50, "s": "<&>", "big": 123456789012345678901234567890}')"},
                    {"twf_o_node_site_id", "'SITE'"},
                    {"twf_distance", "250"},
                    {"twf_free_single", "0"},
                    {"twf_free_pair", "4"},
                    {"fiber_area", "'FA'"},
                    {"fiber_area_phase", "'Built'"},
                    {"fiber_area_products", R"('{TWF,"Fiber \"Pro\""}')"},
                    {"fiber_area_orderable", "false"},
                    {"eth_nordic_max_bw", "2000"},
                    {"eth_nordic_max_sla", "'Silver'"},
                    {"eth_nordic_del_time", "40"},
                    {"cap_basic_max_sla", "'Bronze'"},
                    {"cap_basic_municipality", "'Stockholm'"},
                    {"cap_basic_county", "'Stockholms län'"},
                    {"source", "'bff'"},
                    {"imported_at", "'2025-01-15 08:30:00.5+00'"},
                    {"updated_at", "'2025-07-01 12:00:00.123456+00'"},
                    {"twf_refreshed_at", "'2025-07-01 12:00:01+00'"}});
  const std::string want =
      R"({"street":"Storgatan","street_number":"1","entrance":"B","city":"KISTA","postal_code":"16440",)"
      R"("point_id":"P-1","twf_connection_point":"CP","twf_o_node":"ON","twf_o_node_fqn":"ON.FQN",)"
      R"("twf_delivery_normal":10,"twf_delivery_fast":5,"twf_fixed_price":true,"twf_class":"A",)"
      R"("twf_capacity_color":3,"twf_offers":"Multi User","twf_walkway":"W","twf_o_node_site_id":"SITE",)"
      R"("twf_distance":250,"twf_free_single":0,"twf_free_pair":4,"twc_max_bandwidth":1000,"twc_delivery_time":20,)"
      R"("eth_se_max_bandwidth":10000,"eth_se_max_sla":"Gold","eth_se_delivery_time":30,)"
      R"("copper_coverage_area":"CCA","copper_line_length":"120","copper_cabinet":"CAB","copper_period":"P1",)"
      R"("ipse_max_bandwidth":100,"coord_x":6580994,"coord_y":1628294,"fiber_area":"FA","fiber_area_phase":"Built",)"
      R"("fiber_area_products":["TWF","Fiber \"Pro\""],"fiber_area_orderable":false,)"
      R"("eth_nordic_max_bandwidth":2000,"eth_nordic_max_sla":"Silver","eth_nordic_delivery_time":40,)"
      R"("cap_basic_max_sla":"Bronze","cap_basic_municipality":"Stockholm","cap_basic_county":"Stockholms län",)"
      R"("raw_response":{"n":1.50,"s":"\u003c\u0026\u003e","big":123456789012345678901234567890},)"
      R"("source":"bff","imported_at":"2025-01-15T08:30:00.5Z","updated_at":"2025-07-01T12:00:00.123456Z",)"
      R"("twf_refreshed_at":"2025-07-01T12:00:01Z"})";
  // The stream's line is the entry exactly as written.
  const Streamed s = stream(*handler_, get());
  EXPECT_EQ(s.body, want + "\n");

  Request one = get();
  one.path_values = {{"point_id", "P-1"}};
  Response single = handler_->GetByPointID(one);
  EXPECT_EQ(single.status, 200);
  EXPECT_EQ(single.body, R"({"data":)" + want + "}\n");

  // The list ignores the path value left in the request and wraps the identical entry text, so all
  // three readers must agree to the byte.
  Response list = handler_->ListCache(one);
  EXPECT_EQ(list.body, R"({"data":{"entries":[)" + want + R"(],"total":1}})" + "\n");
}

// Rows that reach every branch of the entry form: escapes the COPY text, the JSON
// strings and the stored documents each carry, NULLs, extreme numbers, times in
// and out of the offsets RFC 3339 can write. The stream must give exactly the
// stored lines, and the list the same entries.
TEST_F(AF34CacheHandlerTest, VariedRowsExportByteForByte) {
  // The connection point holds the four characters CP\N. They contain the marker COPY text uses
  // for NULL, yet must come out as text. twf_delivery_fast and twf_capacity_color hold the largest
  // and the smallest 64-bit integer, and other columns carry control characters, a character
  // outside the basic plane and the separators U+2028 and U+2029.
  insertRow("V-1", {{"street", R"(E'Gata "Citat" \\ <b>&amp;')"},
                    {"street_number", "'12 B'"},
                    {"entrance", R"(E'A\tB')"},
                    {"city", "'GÖTEBORG'"},
                    {"postal_code", "'412 58'"},
                    {"twf_connection_point", R"(E'CP\\N')"},
                    {"twf_o_node", "'ON'"},
                    {"twf_o_node_fqn", "''"},
                    {"twf_delivery_normal", "-10"},
                    {"twf_delivery_fast", "9223372036854775807"},
                    {"twf_fixed_price", "true"},
                    {"twf_class", "'Å'"},
                    {"twf_capacity_color", "-9223372036854775808"},
                    {"twf_offers", R"(E'rad1\nrad2\r\n')"},
                    {"twf_walkway", R"(E'\x01ctl\x1f\x7f')"},
                    {"twc_max_bandwidth", "0"},
                    {"twc_delivery_time", "1"},
                    {"eth_se_max_bandwidth", "10000"},
                    {"eth_se_max_sla", R"(E'\b\f\v')"},
                    {"eth_se_delivery_time", "30"},
                    {"copper_coverage_area", R"(E'a\u2028b\u2029c')"},
                    {"copper_line_length", "'😀'"},
                    {"copper_cabinet", R"('</script>')"},
                    {"copper_period", R"(E'\\\\')"},
                    {"ipse_max_bandwidth", "100"},
                    {"coord_x", "-5"},
                    {"coord_y", "1628294"},
                    {"raw_response", R"j('{"a": [1, 2.50, -0.0, 1e3, 1.5E-7, true, false, null, {}, [], ""],)j"
                                     R"j( "s": "q\"b\\sl\n\t\/<>&\u2028 å 😀 \u00e5",)j"
                                     R"j( "<k>": {"nested": {"deep": [[["x"]]]}}, "": 0}')j"},
                    {"twf_o_node_site_id", "'SITE'"},
                    {"twf_distance", "250"},
                    {"twf_free_single", "0"},
                    {"twf_free_pair", "4"},
                    {"fiber_area", "'FA'"},
                    {"fiber_area_phase", "'Built'"},
                    {"fiber_area_products", R"('{TWF,"Fiber \"Pro\"","a,b","","back\\slash","NULL",ä}')"},
                    {"fiber_area_orderable", "true"},
                    {"eth_nordic_max_bw", "2000"},
                    {"eth_nordic_max_sla", "'Silver'"},
                    {"eth_nordic_del_time", "40"},
                    {"cap_basic_max_sla", "'Bronze'"},
                    {"cap_basic_municipality", "'Göteborg'"},
                    {"cap_basic_county", "'Västra Götalands län'"},
                    {"source", "'bff'"},
                    {"imported_at", "'2025-01-15 08:30:00.120+00'"},
                    {"updated_at", "'2025-07-01 12:00:00.000001+00'"},
                    {"twf_refreshed_at", "'1850-06-01 12:00:00+00'"}});
  // Only what may not be NULL.
  insertRow("V-2", {{"imported_at", "'2024-12-31 23:59:59+00'"}, {"updated_at", "'2024-12-31 23:00:00+00'"}});
  // These times cross edges in Stockholm, where this test reads them. 22:00 UTC on 30 June is
  // already midnight on 1 July at +02:00. 01:00 UTC on 31 March 2024 is the instant summer time
  // starts, so it reads 03:00+02:00. 01:30 UTC on 27 October falls after summer time has ended and
  // reads 02:30+01:00.
  insertRow("V-3", {{"raw_response", "'{}'"},
                    {"fiber_area_products", "'{}'"},
                    {"twf_fixed_price", "false"},
                    {"fiber_area_orderable", "false"},
                    {"street", "'Åsgränd'"},
                    {"imported_at", "'2024-06-30 22:00:00.5+00'"},
                    {"updated_at", "'2024-03-31 01:00:00+00'"},
                    {"twf_refreshed_at", "'2024-10-27 01:30:00+00'"}});
  // The stored document may be any JSON value, here an array and in the next row a bare string. A
  // list of two empty products must not collapse into the empty list of V-3. The year 99 checks
  // that years are padded to four digits.
  insertRow("V-4", {{"raw_response", R"('[1, "two", {"three": 3, "four": [4.0]}]')"},
                    {"fiber_area_products", R"('{"",""}')"},
                    {"imported_at", "'2000-02-29 12:00:00+00'"},
                    {"updated_at", "'2000-03-01 00:00:00+00'"},
                    {"twf_refreshed_at", "'0099-03-01 00:00:00+00'"}});
  // The last microsecond of 1999 in UTC is 00:59:59.999999 on 1 January 2000 in Stockholm, so the
  // date, the year and all six decimals are at stake.
  insertRow("V-5", {{"raw_response", R"('"just text"')"},
                    {"imported_at", "'1999-12-31 23:59:59.999999+00'"},
                    {"updated_at", "'1999-12-31 23:59:59.999999+00'"}});
  // A document as large as the cache's own, members in jsonb's order.
  insertRow("V-6", {{"raw_response",
                     "(SELECT jsonb_object_agg('member_' || k, CASE WHEN k % 3 = 0 THEN to_jsonb(round(k / 7.0, 2))"
                     " ELSE to_jsonb(md5(k::text)) END) FROM generate_series(1, 60) AS k)"},
                    {"source", "'bff'"},
                    {"imported_at", "'1970-01-01 00:00:00+00'"},
                    {"updated_at", "'1970-01-01 00:00:00.1+00'"}});

  // A separate pool and handler, because the fixture's sessions run in UTC and the expected file
  // holds Stockholm times. db is declared before h so that it outlives the handler built on it.
  auto db = openPool("Europe/Stockholm");
  ASSERT_NE(db, nullptr);
  AF34CacheHandler h(*db);
  const std::string want = testsupport::ReadTestData("handlers/cache_admin/testdata/af34_stream_varied.ndjson");
  // Fatal because pop_back below needs at least one character.
  ASSERT_FALSE(want.empty());
  const Streamed s = stream(h, get());
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(s.body, want);

  // Turns the stream's lines into the inside of a JSON array: each line feed becomes a comma and
  // the last comma is removed. This works because a line feed inside a value is written as an
  // escape, so a raw one occurs only at the end of a line.
  std::string entries = want;
  std::replace(entries.begin(), entries.end(), '\n', ',');
  entries.pop_back();
  Request all = get({{"limit", "10"}});
  Response list = h.ListCache(all);
  EXPECT_EQ(list.body, R"({"data":{"entries":[)" + entries + R"(],"total":6}})" + "\n");
}

TEST_F(AF34CacheHandlerTest, TimesInTheSessionOffset) {
  // One instant in winter and one in summer, read by sessions in four zones.
  insertRow("T", {{"imported_at", "'2025-01-15 08:30:00.25+00'"},
                  {"updated_at", "'2025-07-01 12:00:00+00'"},
                  {"twf_refreshed_at", "'1850-06-01 12:00:00+00'"}});
  // The winter instant 08:30 UTC becomes 14:00 at +05:30 and 05:00 at -03:30, and summer time
  // moves St. John's to -02:30. RFC 3339 offsets have hours and minutes only, so an offset with
  // seconds has no written form and the time falls back to UTC.
  struct Case {
    const char* zone;
    const char* imported;
    const char* updated;
    const char* refreshed;
  } cases[] = {
      {"UTC", "2025-01-15T08:30:00.25Z", "2025-07-01T12:00:00Z", "1850-06-01T12:00:00Z"},
      {"Europe/Stockholm", "2025-01-15T09:30:00.25+01:00", "2025-07-01T14:00:00+02:00",
       // Stockholm's local mean time (+01:12:12) cannot be written: UTC instead.
       "1850-06-01T12:00:00Z"},
      // So are those of Kolkata and St. John's.
      {"Asia/Kolkata", "2025-01-15T14:00:00.25+05:30", "2025-07-01T17:30:00+05:30", "1850-06-01T12:00:00Z"},
      {"America/St_Johns", "2025-01-15T05:00:00.25-03:30", "2025-07-01T09:30:00-02:30", "1850-06-01T12:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // The zone is fixed when a session starts, so each case needs a pool and a handler of its own.
    auto db = openPool(c.zone);
    ASSERT_NE(db, nullptr);
    AF34CacheHandler h(*db);
    const Answer a = call(h, &AF34CacheHandler::ListCache, get());
    ASSERT_EQ(a.status, 200) << a.body;
    const json& e = a.body["data"]["entries"][0];
    EXPECT_EQ(e["imported_at"], c.imported);
    EXPECT_EQ(e["updated_at"], c.updated);
    EXPECT_EQ(e["twf_refreshed_at"], c.refreshed);
    // The stream must apply the same offsets as the list, including the fallback to UTC.
    EXPECT_EQ(lines(stream(h, get()).body).at(0), e);
  }
}

TEST_F(AF34CacheHandlerTest, NullDocumentAndRefreshTime) {
  // N sets none of the optional columns. E has an empty product list, an empty document and a
  // refresh time, so the pair separates NULL from empty.
  insertRow("N");
  insertRow("E", {{"fiber_area_products", "'{}'"}, {"twf_refreshed_at", "now()"}, {"raw_response", "'{}'"}});
  Request r = get();
  r.path_values = {{"point_id", "N"}};
  const Answer a = call(*handler_, &AF34CacheHandler::GetByPointID, r);
  ASSERT_EQ(a.status, 200);
  const json& e = a.body["data"];
  // The two absent values are treated differently: a NULL document keeps its key with null, while
  // a NULL refresh time drops the key. This explains the sizes, 46 members for N and 47 for E.
  // Clients see a product list that was never set as [] and not as null.
  EXPECT_TRUE(e.contains("raw_response"));
  EXPECT_TRUE(e["raw_response"].is_null());
  EXPECT_FALSE(e.contains("twf_refreshed_at"));
  EXPECT_EQ(e["fiber_area_products"], json::array());
  EXPECT_EQ(e.size(), 46u);

  r.path_values = {{"point_id", "E"}};
  const Answer b = call(*handler_, &AF34CacheHandler::GetByPointID, r);
  EXPECT_EQ(b.body["data"]["raw_response"], json::object());
  EXPECT_EQ(b.body["data"].size(), 47u);
}

TEST_F(AF34CacheHandlerTest, PointIDLookup) {
  insertRow("P-9");
  // The lookup is exact and case counts, so p-9 does not find P-9. \xc3 opens a two-byte UTF-8
  // sequence that never gets its second byte, which makes P-\xc3 a bad request and not merely an
  // unknown id. The want of the 200 case is not compared.
  struct Case {
    const char* point_id;
    int status;
    json want;
  } cases[] = {
      {"P-9", 200, nullptr},
      {"P-10", 404, apiError("point_id not found")},
      {"p-9", 404, apiError("point_id not found")},
      {"", 400, apiError("point_id is required")},
      // As the router decodes GET /api/v1/af34/cache/%ff.
      {"\xff", 400, apiError("invalid point_id: must be UTF-8 text without NUL bytes")},
      {"P-\xc3", 400, apiError("invalid point_id: must be UTF-8 text without NUL bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point_id);
    Request r = get();
    r.path_values = {{"point_id", c.point_id}};
    const Answer a = call(*handler_, &AF34CacheHandler::GetByPointID, r);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(a.body["data"]["point_id"], "P-9");
    } else {
      EXPECT_EQ(a.body, c.want);
    }
  }
}

TEST_F(AF34CacheHandlerTest, EmptyTable) {
  // An empty table is a normal answer: entries is an empty array and not null, and the stream is a
  // 200 with no bytes that still ends as complete.
  const Answer list = call(*handler_, &AF34CacheHandler::ListCache, get());
  EXPECT_EQ(list.body, json::parse(R"({"data":{"entries":[],"total":0}})"));
  const Streamed s = stream(*handler_, get());
  EXPECT_EQ(s.status, 200);
  EXPECT_EQ(s.body, "");
  EXPECT_TRUE(s.complete);
  const Answer stats = call(*handler_, &AF34CacheHandler::Stats, get());
  // Every bucket is present with 0 even when there is nothing to count, whereas by_source lists
  // only sources that occur and so is an empty object.
  const json zero = {{"h24", 0}, {"d7", 0}, {"d30", 0}, {"d90", 0}, {"older", 0}, {"never", 0}};
  EXPECT_EQ(stats.body, (json{{"data",
                               {{"by_source", json::object()},
                                {"negative", 0},
                                {"total", 0},
                                {"twf_refreshed_age", zero},
                                {"updated_at_age", zero}}}}));
}

// The answer on the wire: the statistics alone in the data envelope, with a line feed.
TEST_F(AF34CacheHandlerTest, StatisticsBytes) {
  insertRow("1", {{"source", "'bff'"}, {"twf_refreshed_at", "now()"}});
  Request r = get();
  Response res = handler_->Stats(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  // Checked on the raw body since parsing would sort the members. On the wire the buckets run from
  // youngest to oldest and end with never, an order in which h24 comes before d7.
  EXPECT_EQ(res.body, R"({"data":{"by_source":{"bff":1},"negative":0,"total":1,)"
                      R"("twf_refreshed_age":{"h24":1,"d7":0,"d30":0,"d90":0,"older":0,"never":0},)"
                      R"("updated_at_age":{"h24":1,"d7":0,"d30":0,"d90":0,"older":0,"never":0}}})"
                      "\n");
}

TEST_F(AF34CacheHandlerTest, Statistics) {
  // Each updated_at lands in a bucket of its own: 23 hours in h24, 25 hours in d7, 8 days in d30,
  // 31 days in d90 and 91 days in older. The refresh times give h24, d7, d90 and older, and row 3,
  // which has none, counts as never. Both not-found sources count as negative, which makes 2.
  insertRow("1", {{"updated_at", "now() - interval '23 hours'"}, {"twf_refreshed_at", "now() - interval '1 hour'"}});
  insertRow("2", {{"updated_at", "now() - interval '25 hours'"},
                  {"twf_refreshed_at", "now() - interval '6 days'"},
                  {"source", "'bff'"}});
  insertRow("3", {{"updated_at", "now() - interval '8 days'"}, {"source", "'bff-not-found'"}});
  insertRow("4", {{"updated_at", "now() - interval '31 days'"},
                  {"twf_refreshed_at", "now() - interval '89 days'"},
                  {"source", "'af34-not-found'"}});
  insertRow("5", {{"updated_at", "now() - interval '91 days'"}, {"twf_refreshed_at", "now() - interval '1 year'"}});
  const Answer a = call(*handler_, &AF34CacheHandler::Stats, get());
  ASSERT_EQ(a.status, 200) << a.body;
  // Written in this key order, by_source sorted.
  EXPECT_EQ(a.body.dump(),
            R"({"data":{"by_source":{"af34-not-found":1,"bff":1,"bff-not-found":1,"csv":2},"negative":2,"total":5,)"
            R"("twf_refreshed_age":{"d30":0,"d7":1,"d90":1,"h24":1,"never":1,"older":1},)"
            R"("updated_at_age":{"d30":1,"d7":1,"d90":1,"h24":1,"never":0,"older":1}}})");
  // The dump above shows the members as the parser sorted them, d30 first, so the order actually
  // sent has to be read from an unparsed answer.
  Request again = get();
  Response raw = handler_->Stats(again);
  EXPECT_NE(raw.body.find(R"("updated_at_age":{"h24":1,"d7":1,"d30":1,"d90":1,"older":1,"never":0})"),
            std::string::npos)
      << raw.body;
}

// Rows exactly on a boundary, read in the transaction that wrote them so that
// now() is the same instant for both.
TEST_F(AF34CacheHandlerTest, AgeBoundaryFallsInTheOlderBucket) {
  // Uses a connection of its own and not the handler, whose sessions could not see rows that are
  // not yet committed and would have a later now().
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  pqxx::work tx(conn);
  // Each bucket includes its lower edge and excludes its upper one. 0 seconds counts as h24,
  // exactly 24 hours as d7, 7 days as d30, 30 days as d90 and 90 days as older, so every bucket
  // but never gets one row.
  const char* ages[] = {"0 seconds", "24 hours", "7 days", "30 days", "90 days"};
  for (std::size_t i = 0; i < std::size(ages); ++i) {
    tx.exec(fmt::format(
        "INSERT INTO telia_af34_cache (street, street_number, city, point_id, source, updated_at, twf_refreshed_at)"
        " VALUES ('Gata', '1', 'Kista', 'B{}', 'csv', now() - interval '{}', now() - interval '{}')",
        i, ages[i], ages[i]));
  }
  // Runs the same SQL text the statistics use. exec1 throws unless exactly one row comes back,
  // which an aggregate without grouping gives.
  const pqxx::row row = tx.exec1(std::string(kAF34StatsAggregateSQL));
  // Adapts a pqxx row to the scanner interface, so the production scan function can read a result
  // that did not come through the pool. It keeps a reference, so the row must outlive it, as it
  // does in the single call below.
  class rowOf final : public rowScanner {
   public:
    explicit rowOf(const pqxx::row& r) : r_(r) {}
    std::size_t Size() const override { return r_.size(); }
    bool IsNull(std::size_t i) const override { return r_[static_cast<int>(i)].is_null(); }
    std::string_view Text(std::size_t i) const override { return r_[static_cast<int>(i)].c_str(); }
    const pqxx::row& r_;
  };
  AF34Stats stats;
  ASSERT_TRUE(scanAF34StatsAggregate(rowOf(row), stats).has_value());
  for (const af34StatsAgeBuckets* b : {&stats.UpdatedAtAge, &stats.TWFRefreshedAge}) {
    EXPECT_EQ(b->H24, 1);
    EXPECT_EQ(b->D7, 1);
    EXPECT_EQ(b->D30, 1);
    EXPECT_EQ(b->D90, 1);
    EXPECT_EQ(b->Older, 1);
    EXPECT_EQ(b->Never, 0);
  }
  // Nothing is committed, so the boundary rows never become visible to another session.
  tx.abort();
}

// A NULL element in the product list, which only an outside write can store,
// reads as "" in every export, as the Telia state reads it: the row, the list
// and the whole stream.
TEST_F(AF34CacheHandlerTest, NullProductElementReadsEmpty) {
  insertRow("NULLS",
            {{"fiber_area", "'FMO-1'"}, {"fiber_area_products", "ARRAY['A', NULL, 'B']"}, {"imported_at", "now()"}});
  // A second, ordinary row behind the NULL element shows that reading goes on after it: the stream
  // must deliver both rows and log no cut.
  insertRow("PLAIN", {{"imported_at", "now() - interval '1 day'"}});
  const json want = json::array({"A", "", "B"});

  Request r = get();
  r.path_values = {{"point_id", "NULLS"}};
  const Answer one = call(*handler_, &AF34CacheHandler::GetByPointID, r);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body["data"]["fiber_area_products"], want);

  const Answer list = call(*handler_, &AF34CacheHandler::ListCache, get());
  ASSERT_EQ(list.status, 200) << list.body;
  const json& entries = list.body["data"]["entries"];
  EXPECT_EQ(pointIDs(entries), (std::vector<std::string>{"NULLS", "PLAIN"}));
  EXPECT_EQ(entries[0]["fiber_area_products"], want);
  EXPECT_EQ(entries[1]["fiber_area_products"], json::array());

  const Streamed s = stream(*handler_, get());
  EXPECT_EQ(s.status, 200);
  EXPECT_TRUE(s.complete);
  const auto got = lines(s.body);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["point_id"], "NULLS");
  EXPECT_EQ(got[0]["fiber_area_products"], want);
  EXPECT_EQ(logs_.With("AF34 cache stream cut short").size(), 0u);
}

TEST_F(AF34CacheHandlerTest, RowThatCannotBeReadFailsTheAnswer) {
  // OK is the newer import and so comes first, which means the stream has a good row to send
  // before it reaches the bad one.
  insertRow("OK", {{"imported_at", "now()"}});
  // PostgreSQL accepts infinity as a timestamp, so the row can be stored, but no RFC 3339 text
  // exists for it.
  insertRow("BAD", {{"imported_at", "now() - interval '1 day'"}, {"updated_at", "'infinity'"}});
  const char* why = "column updated_at is not a timestamp RFC 3339 can write: infinity";
  const Answer list = call(*handler_, &AF34CacheHandler::ListCache, get());
  // The list fails as a whole although OK could be read, and does not return a partial page with a
  // total that no longer fits.
  EXPECT_EQ(list.status, 500);
  EXPECT_EQ(list.body, apiError(std::string("failed to scan cache row: ") + why));
  Request r = get();
  r.path_values = {{"point_id", "BAD"}};
  const Answer one = call(*handler_, &AF34CacheHandler::GetByPointID, r);
  EXPECT_EQ(one.status, 500);
  EXPECT_EQ(one.body, apiError(std::string("failed to scan cache row: ") + why));

  // The stream has sent its status already: the rows before go out, then the
  // transfer is cut and the reason logged.
  const Streamed s = stream(*handler_, get());
  EXPECT_EQ(s.status, 200);
  EXPECT_FALSE(s.complete);
  EXPECT_EQ(pointIDs(lines(s.body)), std::vector<std::string>{"OK"});
  const auto logged = logs_.With("AF34 cache stream cut short");
  ASSERT_EQ(logged.size(), 1u);
  // The log carries the same reason as the two 500 answers. It is the only place the reason can
  // appear, since the client sees just a transfer that ends early.
  EXPECT_NE(logged[0].find(std::string("scan cache row: ") + why), std::string::npos) << logged[0];
}

TEST_F(AF34CacheHandlerTest, StreamCutWhenTheSessionEnds) {
  // Rows of 4 MB each: far more than the socket buffers hold, so the stream
  // cannot have received every row when the session ends.
  constexpr int kRows = 12;
  ExecSQL(fmt::format(
      "INSERT INTO telia_af34_cache (street, street_number, city, point_id, source, imported_at, raw_response)"
      " SELECT 'Gata', i::text, 'Kista', 'P' || i, 'csv', now() - i * interval '1 minute',"
      " jsonb_build_object('pad', repeat('x', 4 * 1024 * 1024)) FROM generate_series(1, {}) AS i",
      kRows));
  // -1 means that no session has been ended yet. It keeps the sink from ending one again on later
  // chunks, and a count of 0 from the helper would also stop further tries and then fail the check
  // below.
  int terminated = -1;
  std::size_t seen = 0;
  // Counts line feeds and not chunks, because a chunk need not match a row. After two finished
  // rows it ends the COPY session in the middle of the transfer.
  const Streamed s = stream(*handler_, get(), [&](std::string_view chunk) {
    seen += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    if (seen >= 2 && terminated < 0) {
      terminated = testsupport::TerminateCopySessions();
    }
    // The sink keeps accepting data, so the cut can only come from the database side and not be
    // taken for a client that left.
    return true;
  });
  // Exactly one COPY session must have been found. With 0 the stream would run to its end, and the
  // checks below would say nothing about a lost session.
  ASSERT_EQ(terminated, 1);
  EXPECT_FALSE(s.complete);
  const auto got = lines(s.body);  // whole lines only
  EXPECT_GE(got.size(), 2u);
  EXPECT_LT(got.size(), static_cast<std::size_t>(kRows));
  const auto logged = logs_.With("AF34 cache stream cut short");
  ASSERT_EQ(logged.size(), 1u);
  // The reason begins with "read cache rows" here, which sets a failed transfer apart from a row
  // that arrived but could not be scanned.
  EXPECT_NE(logged[0].find("read cache rows: "), std::string::npos) << logged[0];

  // The pool replaces the ended session.
  const Answer after = call(*handler_, &AF34CacheHandler::ListCache, get({{"limit", "1"}}));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body["data"]["total"], kRows);
}

TEST_F(AF34CacheHandlerTest, ClientGoneStopsTheStream) {
  // Enough rows that the stream needs more than one chunk, so the client can leave partway.
  ExecSQL(
      "INSERT INTO telia_af34_cache (street, street_number, city, point_id, source)"
      " SELECT 'Gata', i::text, 'Kista', 'P' || i, 'csv' FROM generate_series(1, 2000) AS i");
  int chunks = 0;
  // The first chunk is accepted, as 1 < 2, and the second refused, as 2 < 2 is false.
  const Streamed s = stream(*handler_, get(), [&](std::string_view) { return ++chunks < 2; });
  EXPECT_FALSE(s.complete);
  // After a refusal the sink must not be called again, so the count stays at 2.
  EXPECT_EQ(chunks, 2);
  // A client that leaves is logged under a message of its own and not as a stream cut short, which
  // is kept for failures on the database side.
  EXPECT_EQ(logs_.With("AF34 cache stream cut short").size(), 0u);
  EXPECT_EQ(logs_.With("AF34 cache stream stopped: client gone").size(), 1u);
  // The connection goes back to the pool in a usable state, or is replaced.
  const Answer after = call(*handler_, &AF34CacheHandler::ListCache, get({{"limit", "1"}}));
  EXPECT_EQ(after.body["data"]["total"], 2000);
}

TEST_F(AF34CacheHandlerTest, DatabaseFailures) {
  // The pool object stays alive and only refuses work, so the handler's reference remains valid
  // while each operation fails to get a connection.
  ASSERT_TRUE(db_->Close().has_value());
  const std::string closed = "connection pool is closed";
  Request one = get();
  one.path_values = {{"point_id", "P"}};
  // The messages show which query comes first: the list fails on its count before it reads any
  // page. The stream fails before a row is sent, so it can still answer 500 with a JSON body, and
  // call() checks that no stream function was set.
  struct Case {
    const char* name;
    Response (AF34CacheHandler::*op)(Request&);
    Request request;
    std::string message;
  } cases[] = {
      {"list", &AF34CacheHandler::ListCache, get(), "failed to count cache rows: " + closed},
      {"stats", &AF34CacheHandler::Stats, get(), "stats query failed: " + closed},
      {"one row", &AF34CacheHandler::GetByPointID, one, "failed to query cache: " + closed},
      {"stream", &AF34CacheHandler::StreamCache, get(), "failed to query cache: " + closed},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = call(*handler_, c.op, c.request);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, apiError(c.message));
  }
}

}  // namespace
}  // namespace korvane::handlers
