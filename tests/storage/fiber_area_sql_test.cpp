/*
 * Tests the SQL statement builders without a database: a scanner collects the $n numbers from the
 * built text, and these must run from 1 to the number of parameters. Tables of cases pass spatial
 * values, filters and lists through the builders and compare the parameter texts in order. The
 * last test pins how doubles and 64-bit integer arrays are spelled as parameter text.
 */
#include "internal/storage/fiber_area_sql.hpp"

#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

#include "internal/storage/query_exec.hpp"

namespace korvane::storage::detail {
namespace {

// The placeholder numbers of `sql` in order of first appearance: $1, $2 and $10
// give {1, 2, 10}.
std::vector<std::size_t> placeholders(std::string_view sql) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '$') continue;
    // The number is read digit by digit, so $10 becomes 1, then 1 * 10 + 0 = 10, and is not taken
    // for a second $1.
    std::size_t n = 0;
    std::size_t j = i + 1;
    for (; j < sql.size() && sql[j] >= '0' && sql[j] <= '9'; ++j) n = n * 10 + static_cast<std::size_t>(sql[j] - '0');
    // A $ with no digit after it leaves j at i + 1 and adds nothing. A placeholder used twice
    // counts once.
    if (j > i + 1 && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    // The loop's ++i then lands on the first character after the digits, so nothing is skipped.
    i = j - 1;
  }
  return out;
}

// What the statement builders owe the driver: the placeholders are $1 to $n in the
// order the text first uses them, one for each parameter, and the parameters are the
// values in that order. What the SQL does with them the database tests show.
void expectNumbered(const Statement& st, const std::vector<std::string>& want_params) {
  SCOPED_TRACE(st.sql);
  EXPECT_EQ(st.params.Values(), want_params);
  std::vector<std::size_t> want(want_params.size());
  std::iota(want.begin(), want.end(), std::size_t{1});
  EXPECT_EQ(placeholders(st.sql), want);
}

// The query gives 59.33 first but the parameters start with 18.06, because PostGIS points take x,
// the longitude, first. A radius of 500000 binds no spatial values at all.
TEST(FiberAreaSQLTest, PointQueryPlaceholders) {
  struct Case {
    const char* name;
    FiberAreaQuery query;
    std::vector<std::string> want_params;
  } cases[] = {
      {"nationwide radius", {59.33, 18.06, 500000, {}, {}}, {}},
      {"radius", {59.33, 18.06, 500, {}, {}}, {"18.06", "59.33", "500"}},
      {"radius without point searches around 0,0", {0, 0, 1, {}, {}}, {"0", "0", "1"}},
      {"containment", {59.33, 18.06, 0, {}, {}}, {"18.06", "59.33"}},
      {"no point, no radius", {0, 0, -5, {}, {}}, {}},
      {"lists numbered after the spatial parameters",
       {59.33, 18.06, 500, {"telia_twf", "cesar2_dark_fiber"}, {"fixed_price"}},
       {"18.06", "59.33", "500", "telia_twf", "cesar2_dark_fiber", "fixed_price"}},
      {"lists alone start at $1", {0, 0, 0, {"telia_fmo"}, {"fmo", "other"}}, {"telia_fmo", "fmo", "other"}},
      {"ten parameters and more",
       {59.33, 18.06, 500, {"a", "b", "c", "d", "e", "f"}, {"g", "h"}},
       {"18.06", "59.33", "500", "a", "b", "c", "d", "e", "f", "g", "h"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectNumbered(FiberAreaPointQuery(c.query), c.want_params);
  }
}

TEST(FiberAreaSQLTest, FilteredStatementPlaceholders) {
  struct Case {
    const char* name;
    FiberAreaListQuery query;
    std::vector<std::string> want_params;
  } cases[] = {
      {"no filter", {}, {}},
      {"provider", {.Provider = "cesar2"}, {"cesar2"}},
      {"organisation", {.OrgID = "42"}, {"42"}},
      {"every filter", {"cesar2", "42", {"a", "b"}, {"c"}}, {"cesar2", "42", "a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectNumbered(FiberAreaListCount(c.query), c.want_params);
    expectNumbered(FiberAreaListPage(c.query, {50, 100}), c.want_params);
    SQLParams params;
    // The clause builder fills params while writing the text, so it must run before the two are
    // joined into a statement.
    const std::string clause =
        FiberAreaFilterClause(c.query.Provider, c.query.OrgID, c.query.Sources, c.query.AreaTypes, params);
    expectNumbered({clause, params}, c.want_params);
  }
  expectNumbered(FiberAreaMaxSyncedAt("cesar2", "42"), {"cesar2", "42"});
  expectNumbered(FiberAreaMaxSyncedAt("", ""), {});
  // The provider is bound even without an organisation, so one parameter remains here.
  expectNumbered(CESAR2AreaExport(""), {"cesar2"});
  expectNumbered(CESAR2AreaExport("17"), {"cesar2", "17"});
}

TEST(QueryExecTest, ParameterTexts) {
  EXPECT_EQ(Float8Text(59.3302), "59.3302");
  EXPECT_EQ(Float8Text(18), "18");
  EXPECT_EQ(Float8Text(-0.1), "-0.1");
  EXPECT_EQ(Float8Text(1e300), "1e+300");
  EXPECT_EQ(Float8Text(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(Float8Text(-std::numeric_limits<double>::infinity()), "-Infinity");
  EXPECT_EQ(Int64ArrayLiteral({}), "{}");
  // The largest int64 must keep its last digit; a detour through double would give ...808.
  EXPECT_EQ(Int64ArrayLiteral({1, -2, 9223372036854775807}), "{1,-2,9223372036854775807}");
}

}  // namespace
}  // namespace korvane::storage::detail
