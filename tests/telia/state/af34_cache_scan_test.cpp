// Reading a row selected with the store's read list: what each kind of column
// gives, NULL included, and the exact text of each value that does not read. The
// rows are literal selects named as the store's select names its columns, so any
// text can stand in any column.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/state/af34_cache_columns.hpp"
#include "internal/backend/telia/state/af34_cache_table.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::telia {
namespace {

using Overrides = std::map<std::string_view, std::optional<std::string>>;

// Every column NULL but id, the address, point_id, source and the first two
// timestamps; `overrides` by column name.
core::Result<AF34CacheRow> scanLiteralRow(const Overrides& overrides) {
  std::map<std::string_view, std::optional<std::string>> values = {
      {"id", "7"},
      {"street", "S"},
      {"street_number", "1"},
      {"entrance", ""},
      {"city", "C"},
      {"postal_code", "12345"},
      {"point_id", "P1"},
      {"source", "csv"},
      {"imported_at", "1735787045"},
      {"updated_at", "1735787046.25"},
  };
  // An override replaces a default or adds a column, and nullopt turns a default into NULL:
  // {"street", nullopt} gives a NULL street instead of S. A name outside the store's column list
  // has no effect, since the loop below looks up listed columns only.
  for (const auto& [column, value] : overrides) {
    values[column] = value;
  }
  pqxx::connection conn(testing::ConnectionString());
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < kAF34CacheColumns.size(); ++i) {
    const std::string_view column = kAF34CacheColumns[i];
    const auto it = values.find(column);
    sql += i == 0 ? "" : ", ";
    // A column with no entry and one set to nullopt both become NULL. Everything else is quoted
    // and cast to text, so the server does not check it against the column's type: an x in id
    // reaches the scan unchanged.
    sql += it == values.end() || !it->second ? std::string("NULL::text") : conn.quote(*it->second) + "::text";
    // The store selects the timestamps as extract(epoch from ...), which names them so.
    sql += " AS " + conn.quote_name(af34_table::isTimestamp(i) ? "extract" : std::string(column));
  }
  pqxx::nontransaction tx(conn);
  const pqxx::result rows = tx.exec(sql);
  return detail::scanAF34CacheRow(rows[0]);
}

// The first row mixes values and NULLs. A NULL pair beside a single of 0 leaves the capacity
// unknown, so a 0 counts as a value and a NULL does not.
TEST(ScanAF34CacheRowTest, ValuesAndNulls) {
  auto row = scanLiteralRow({{"twf_delivery_normal", "-20"},
                             {"twf_fixed_price", "t"},
                             {"fiber_area_orderable", "f"},
                             {"twf_free_single", "0"},
                             {"fiber_area_products", R"({TWF,NULL,"a b"})"},
                             {"raw_response", R"({"a": 1})"},
                             {"twf_refreshed_at", "1735787047"}});
  ASSERT_TRUE(row.has_value()) << row.error().Message();
  EXPECT_EQ(row->ID, 7);
  EXPECT_EQ(row->Street, "S");
  EXPECT_EQ(row->Entrance, "");
  EXPECT_EQ(row->TWFDeliveryNormal, -20);
  EXPECT_TRUE(row->TWFFixedPrice);
  EXPECT_FALSE(row->FiberAreaOrderable);
  EXPECT_EQ(row->TWFFreeSingle, 0);
  EXPECT_EQ(row->TWFFreePair, std::nullopt);
  EXPECT_FALSE(row->TWFFreeCapacityKnown);
  // The unquoted NULL element becomes an empty string and keeps its place, so the list still has
  // three elements.
  EXPECT_EQ(row->FiberAreaProducts, (std::vector<std::string>{"TWF", "", "a b"}));
  EXPECT_EQ(row->RawResponse, R"({"a": 1})");
  EXPECT_EQ(row->Source, "csv");
  EXPECT_EQ(row->ImportedAt.time_since_epoch(), std::chrono::seconds(1735787045));
  // The fraction of the stored seconds is kept: 1735787046.25 reads as 1735787046250 milliseconds.
  EXPECT_EQ(row->UpdatedAt.time_since_epoch(), std::chrono::milliseconds(1735787046250));
  EXPECT_EQ(row->TWFRefreshedAt, core::TimePoint(std::chrono::seconds(1735787047)));

  // Both counts are given here, 3 and 0, so the capacity is known even though the connection point
  // is NULL. The other columns show what NULL becomes by kind: empty text, 0, false, or nullopt
  // for the product list and the refresh time.
  auto nulls = scanLiteralRow({{"twf_free_single", "3"}, {"twf_free_pair", "0"}});
  ASSERT_TRUE(nulls.has_value()) << nulls.error().Message();
  EXPECT_EQ(nulls->TWFConnectionPoint, "");
  EXPECT_EQ(nulls->TWFDeliveryNormal, 0);
  EXPECT_FALSE(nulls->TWFFixedPrice);
  EXPECT_TRUE(nulls->TWFFreeCapacityKnown);
  EXPECT_EQ(nulls->FiberAreaProducts, std::nullopt);
  EXPECT_EQ(nulls->TWFRefreshedAt, std::nullopt);
}

// The forms libpqxx reads besides the server's own t and f.
TEST(ScanAF34CacheRowTest, BooleanForms) {
  struct Case {
    std::string text;
    bool want;
  };
  const Case cases[] = {{"t", true}, {"true", true}, {"1", true}, {"f", false}, {"false", false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto row = scanLiteralRow({{"fiber_area_orderable", c.text}});
    ASSERT_TRUE(row.has_value()) << row.error().Message();
    EXPECT_EQ(row->FiberAreaOrderable, c.want);
  }
}

// The messages are compared whole, so a change in the wording of libpqxx's conversion errors fails
// this test too.
TEST(ScanAF34CacheRowTest, ValuesThatDoNotRead) {
  struct Case {
    std::string_view column;
    std::optional<std::string> value;
    std::string want;
  };
  // A NULL imported_at is reported as column extract, because the message takes the name from the
  // result and not from the store's list. An integer must use up its whole text: 12.5 stops after
  // 12. Empty text is an error in coord_x although NULL reads there. An array printed with
  // explicit bounds and a timestamp with an exponent are refused, not interpreted.
  const Case cases[] = {
      {"street", std::nullopt, "column street is NULL"},
      {"point_id", std::nullopt, "column point_id is NULL"},
      {"source", std::nullopt, "column source is NULL"},
      {"imported_at", std::nullopt, "column extract is NULL"},
      {"id", "x", "Could not convert string to integer: 'x'."},
      {"twf_delivery_normal", "12.5", "Unexpected text after integer: '12.5'."},
      {"coord_x", "", "Could not convert string to integer: ''."},
      {"twf_free_pair", "x", "Could not convert string to integer: 'x'."},
      {"twf_fixed_price", "yes", "Failed conversion to bool: 'yes'."},
      {"fiber_area_products", "[0:0]={a}", "column fiber_area_products is not a text array: [0:0]={a}"},
      {"updated_at", "1e9", "malformed stored timestamp \"1e9\""},
      {"twf_refreshed_at", "x", "malformed stored timestamp \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    auto row = scanLiteralRow({{c.column, c.value}});
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace korvane::telia
