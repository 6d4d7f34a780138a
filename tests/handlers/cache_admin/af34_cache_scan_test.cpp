// Reading AF34 cache rows from their text form: timestamps in the session's offset
// written as RFC 3339, the NULL rules of each kind of column, and the rows that
// must not read.
#include "internal/server/handlers/cache_admin/af34_cache_scan.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/json_writer.hpp"
#include "internal/models/json.hpp"

namespace korvane::handlers {
namespace {

// Each input is read by StoredTimestampToRFC3339 on its own. An offset of hours alone gains ":00"
// and a zero offset becomes Z. Zeros at the end of a fraction go, so ".100" reads as ".1" and
// ".000" leaves no fraction. Where the offset has seconds it is taken off the clock time: 23:00:00
// at +01:12:12 gives 21:47:48Z, and 23:59:59 at -00:00:20 moves into the next day, month and year.
TEST(StoredTimestampTest, SessionFormToRFC3339) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"2025-03-01 14:05:09.12+01", "2025-03-01T14:05:09.12+01:00"},
      {"2025-03-01 14:05:09+00", "2025-03-01T14:05:09Z"},
      {"2025-03-01 14:05:09.123456+05:30", "2025-03-01T14:05:09.123456+05:30"},
      {"2025-03-01 14:05:09.5-03:30", "2025-03-01T14:05:09.5-03:30"},
      {"2025-03-01 14:05:09.100-08", "2025-03-01T14:05:09.1-08:00"},
      {"2025-03-01 14:05:09.000+02", "2025-03-01T14:05:09+02:00"},
      {"0001-01-01 00:00:00+00", "0001-01-01T00:00:00Z"},
      {"9999-12-31 23:59:59.999999+00", "9999-12-31T23:59:59.999999Z"},
      // Local mean time: the offset has seconds, so the instant is written in UTC.
      {"1879-12-31 23:00:00+01:12:12", "1879-12-31T21:47:48Z"},
      {"0001-01-01 01:12:12.25+01:12:12", "0001-01-01T00:00:00.25Z"},
      {"1899-12-31 23:59:59-00:00:20", "1900-01-01T00:00:19Z"},
      {"infinity", nullptr},
      {"-infinity", nullptr},
      {"0044-03-15 12:00:00+00 BC", nullptr},
      {"10000-01-01 00:00:00+00", nullptr},
      {"2025-03-01T14:05:09+00", nullptr},
      {"2025-03-01 14:05:09", nullptr},
      {"2025-03-01 14:05:09.+00", nullptr},
      {"03/01/2025 14:05:09 CET", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    // A refusal is the false result; what is left in out is then only printed, not checked.
    const bool ok = StoredTimestampToRFC3339(c.in, out);
    if (c.want == nullptr) {
      EXPECT_FALSE(ok) << out;
    } else {
      // Fatal, because out means nothing after a refusal. It also ends the test, so the cases
      // after a failing one do not run.
      ASSERT_TRUE(ok);
      EXPECT_EQ(out, c.want);
    }
  }
}

// A row of texts; nullopt is NULL.
class fakeRow final : public rowScanner {
 public:
  explicit fakeRow(std::vector<std::optional<std::string>> values) : values_(std::move(values)) {}
  std::size_t Size() const override { return values_.size(); }
  bool IsNull(std::size_t i) const override { return !values_[i].has_value(); }
  // NULL and empty text both come back as an empty view, so only IsNull tells them apart. The view
  // points into values_ and lasts only while the row lives and that value is unchanged.
  std::string_view Text(std::size_t i) const override { return values_[i] ? std::string_view(*values_[i]) : ""; }
  // Public so that a test can take a good row and overwrite or drop single columns.
  std::vector<std::optional<std::string>> values_;
};

// Every column NULL but those that must not be.
fakeRow minimalRow() {
  std::vector<std::optional<std::string>> v(kAF34EntryColumnCount);
  // Columns 0 to 5 run from street to point_id. Each gets its own text, so two columns read in the
  // wrong order would show in the encoded entry.
  for (std::size_t i : {0, 1, 2, 3, 4, 5}) {
    v[i] = "x" + std::to_string(i);
  }
  v[43] = "csv";
  // The two times differ by a second, so imported_at and updated_at cannot be swapped unseen.
  // Column 46, twf_refreshed_at, stays NULL.
  v[44] = "2025-01-02 03:04:05+00";
  v[45] = "2025-01-02 03:04:06+00";
  return fakeRow(std::move(v));
}

std::string encode(const af34CacheEntry& e) {
  core::JSONWriter w;
  WriteJSON(w, e);
  return w.Take();
}

// The whole text is compared, so member names and their order count too. NULL gives "" for text, 0
// for numbers, false for booleans and [] for the products. Two columns differ: raw_response is
// written as null, and twf_refreshed_at is left out altogether.
TEST(ScanAF34EntryTest, NullsBecomeEmptyValues) {
  af34CacheEntry e;
  ASSERT_TRUE(scanAF34Entry(minimalRow(), e).has_value());
  EXPECT_EQ(encode(e),
            R"({"street":"x0","street_number":"x1","entrance":"x2","city":"x3","postal_code":"x4","point_id":"x5",)"
            R"("twf_connection_point":"","twf_o_node":"","twf_o_node_fqn":"","twf_delivery_normal":0,)"
            R"("twf_delivery_fast":0,"twf_fixed_price":false,"twf_class":"","twf_capacity_color":0,"twf_offers":"",)"
            R"("twf_walkway":"","twf_o_node_site_id":"","twf_distance":0,"twf_free_single":0,"twf_free_pair":0,)"
            R"("twc_max_bandwidth":0,"twc_delivery_time":0,"eth_se_max_bandwidth":0,"eth_se_max_sla":"",)"
            R"("eth_se_delivery_time":0,"copper_coverage_area":"","copper_line_length":"","copper_cabinet":"",)"
            R"("copper_period":"","ipse_max_bandwidth":0,"coord_x":0,"coord_y":0,"fiber_area":"",)"
            R"("fiber_area_phase":"","fiber_area_products":[],"fiber_area_orderable":false,)"
            R"("eth_nordic_max_bandwidth":0,"eth_nordic_max_sla":"","eth_nordic_delivery_time":0,)"
            R"("cap_basic_max_sla":"","cap_basic_municipality":"","cap_basic_county":"","raw_response":null,)"
            R"("source":"csv","imported_at":"2025-01-02T03:04:05Z","updated_at":"2025-01-02T03:04:06Z"})");
}

TEST(ScanAF34EntryTest, ReusedEntryTakesEachRowWhole) {
  fakeRow full = minimalRow();
  // Indexes are places in the row, which is not the order of the JSON members: raw_response is
  // column 28 here but is written near the end of the entry.
  full.values_[28] = R"({"a": 1})";
  // Four elements in PostgreSQL's array form: a bare word, a quoted one with a blank, one with an
  // escaped quote, and an empty string, which must stay an element and not vanish.
  full.values_[35] = R"({TWF,"Fiber Pro","a\"b",""})";
  full.values_[46] = "2025-01-02 03:04:07+00";
  full.values_[13] = "-3";
  af34CacheEntry e;
  ASSERT_TRUE(scanAF34Entry(full, e).has_value());
  EXPECT_EQ(e.Row.RawResponse, R"({"a": 1})");
  EXPECT_EQ(e.Row.FiberAreaProducts, (std::vector<std::string>{"TWF", "Fiber Pro", "a\"b", ""}));
  EXPECT_EQ(e.TWFRefreshedAt, "2025-01-02T03:04:07Z");
  EXPECT_EQ(e.Row.TWFCapacityColor, -3);
  // The next row, with NULLs, leaves nothing of the first behind.
  ASSERT_TRUE(scanAF34Entry(minimalRow(), e).has_value());
  af34CacheEntry fresh;
  ASSERT_TRUE(scanAF34Entry(minimalRow(), fresh).has_value());
  // Compared with a scanned entry, not a default one, since the minimal row sets values of its
  // own.
  EXPECT_EQ(e, fresh);
}

// Each case spoils one column of a row that otherwise reads, so the message can only come from
// that column. PostgreSQL writes booleans as t and f, hence "true" is refused. It puts bounds
// before an array that does not start at 1, and "[0:0]={a}" is refused although its braces would
// read.
TEST(ScanAF34EntryTest, RowsThatDoNotRead) {
  struct Case {
    const char* name;
    std::size_t column;
    std::optional<std::string> value;
    const char* want;
  } cases[] = {
      {"NULL street", 0, std::nullopt, "column street is NULL"},
      {"NULL point id", 5, std::nullopt, "column point_id is NULL"},
      {"NULL source", 43, std::nullopt, "column source is NULL"},
      {"NULL imported_at", 44, std::nullopt, "column imported_at is NULL"},
      {"infinite update", 45, "infinity", "column updated_at is not a timestamp RFC 3339 can write: infinity"},
      {"refresh BC", 46, "0001-01-01 00:00:00+00 BC",
       "column twf_refreshed_at is not a timestamp RFC 3339 can write: 0001-01-01 00:00:00+00 BC"},
      {"integer", 26, "12.5", "column coord_x is not an integer: 12.5"},
      {"boolean", 11, "true", "column twf_fixed_price is not a boolean: true"},
      {"bounds", 35, "[0:0]={a}", "column fiber_area_products is not a text array: [0:0]={a}"},
      {"not an array", 35, "a,b", "column fiber_area_products is not a text array: a,b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeRow row = minimalRow();
    row.values_[c.column] = c.value;
    af34CacheEntry e;
    auto st = scanAF34Entry(row, e);
    // Fatal, since error() may be called only when there is no value.
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), c.want);
  }
  fakeRow short_row = minimalRow();
  // The dropped column is twf_refreshed_at, which may be NULL. Only the count, 46 against 47, can
  // show that it is missing.
  short_row.values_.pop_back();
  af34CacheEntry e;
  auto st = scanAF34Entry(short_row, e);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "row has 46 columns, want 47");
}

// The entry writes raw_response in one copying pass; every document must come out
// as the general writer of stored JSON writes it.
TEST(AF34EntryJSONTest, RawResponseAsTheGeneralWriter) {
  // Valid JSON, 600 arrays deep, so a limit on nesting would have to act alike in both writers.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const char* const cases[] = {
      R"({"a": 1, "b": [true, false, null], "c": {"d": "e"}})",  // jsonb's text form
      R"({"a":1,"b":[1.5e3,-0]})",                               // compact already
      " \t{\"a\": 1}\n",                                         // blanks around
      R"({"s": "<&> \u2028 \ud800 \"q\""})",                     // escaped on the way
      "{\"s\": \"\xff\xfe\"}",                                   // invalid UTF-8
      R"({"a": 1,})",                                            // not JSON
      R"({"a": 1} {"b": 2})",                                    // two values
      "[",
      "0123",
  };
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  texts.push_back(deep);
  texts.emplace_back();  // none
  for (const auto& text : texts) {
    // Cut to 40 characters to keep the 1200 brackets out of the failure text.
    SCOPED_TRACE(text.substr(0, 40));
    af34CacheEntry e;
    e.Row.RawResponse = text;
    const std::string whole = encode(e);
    // The value is cut out between its own name and the next member. This works only while no
    // document in the list holds either marker itself, so a new case must not contain ,"source":
    // in compact form.
    const auto at = whole.find(R"("raw_response":)");
    const auto end = whole.find(R"(,"source":)");
    ASSERT_NE(at, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    core::JSONWriter w;
    // The expected text comes from the general writer and not from literals, so the test holds the
    // two together even for texts that are not JSON.
    models::WriteJSON(w, models::RawJSON{e.Row.RawResponse});
    // 15 is the length of "raw_response": with its quotes and colon, so the slice starts at the
    // value's first byte.
    EXPECT_EQ(whole.substr(at + 15, end - at - 15), w.Take());
  }
}

}  // namespace
}  // namespace korvane::handlers
