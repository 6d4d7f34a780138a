#include "internal/storage/fiber_area_sql.hpp"

#include <gtest/gtest.h>

#include "internal/storage/query_exec.hpp"

namespace korvane::storage::detail {
namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(FiberAreaSQLTest, PointFilterByRadius) {
  struct Case {
    const char* name;
    FiberAreaQuery query;
    std::vector<std::string> want_params;
    std::vector<std::string> want_parts;
    std::vector<std::string> absent_parts;
  } cases[] = {
      {"nationwide radius",
       {59.33, 18.06, 500000, {}, {}},
       {},
       {"geometry IS NOT NULL", "NULL::float8 AS distance_m", "ORDER BY source_type, area_type, fiber_areas.id"},
       {"ST_DWithin", "ST_Contains", "$1"}},
      {"radius",
       {59.33, 18.06, 500, {}, {}},
       {"18.06", "59.33", "500"},
       {"ST_DWithin(geometry::geography, ST_SetSRID(ST_MakePoint($1, $2), 4326)::geography, $3)",
        "ST_Distance(geometry::geography, ST_SetSRID(ST_MakePoint($1, $2), 4326)::geography) AS distance_m",
        "ORDER BY distance_m, source_type, fiber_areas.id"},
       {"ST_Contains"}},
      {"radius without point searches around 0,0",
       {0, 0, 1, {}, {}},
       {"0", "0", "1"},
       {"ST_DWithin"},
       {}},
      {"containment",
       {59.33, 18.06, 0, {}, {}},
       {"18.06", "59.33"},
       {"geometry IS NOT NULL AND ST_Contains(geometry, ST_SetSRID(ST_MakePoint($1, $2), 4326))",
        "NULL::float8 AS distance_m"},
       {"ST_DWithin", "$3"}},
      {"no point, no radius: every current area, geometry or not",
       {0, 0, -5, {}, {}},
       {},
       {"WHERE is_current = true AND (valid_until IS NULL OR valid_until > NOW()) ORDER BY"},
       {"geometry IS NOT NULL", "$1"}},
      {"lists numbered after the spatial parameters",
       {59.33, 18.06, 500, {"telia_twf", "cesar2_dark_fiber"}, {"fixed_price"}},
       {"18.06", "59.33", "500", "telia_twf", "cesar2_dark_fiber", "fixed_price"},
       {"source_type IN ($4, $5)", "area_type IN ($6)"},
       {}},
      {"lists alone start at $1",
       {0, 0, 0, {"telia_fmo"}, {"fmo", "other"}},
       {"telia_fmo", "fmo", "other"},
       {"AND source_type IN ($1) AND area_type IN ($2, $3)"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Statement st = FiberAreaPointQuery(c.query);
    EXPECT_EQ(st.params.Values(), c.want_params);
    EXPECT_TRUE(contains(st.sql, "FROM fiber_areas WHERE is_current = true AND "
                                 "(valid_until IS NULL OR valid_until > NOW())"))
        << st.sql;
    for (const auto& part : c.want_parts) {
      EXPECT_TRUE(contains(st.sql, part)) << part << "\n" << st.sql;
    }
    for (const auto& part : c.absent_parts) {
      EXPECT_FALSE(contains(st.sql, part)) << part << "\n" << st.sql;
    }
  }
}

TEST(FiberAreaSQLTest, OptionalFilterClause) {
  struct Case {
    const char* provider;
    const char* org;
    std::vector<std::string> sources, types;
    std::string want;
    std::vector<std::string> want_params;
  } cases[] = {
      {"", "", {}, {}, "is_current = true", {}},
      {"cesar2", "", {}, {}, "is_current = true AND provider = $1", {"cesar2"}},
      {"", "42", {}, {}, "is_current = true AND properties->>'org_unit_id' = $1", {"42"}},
      {"cesar2",
       "42",
       {"a", "b"},
       {"c"},
       "is_current = true AND provider = $1 AND properties->>'org_unit_id' = $2 AND source_type IN ($3, $4) "
       "AND area_type IN ($5)",
       {"cesar2", "42", "a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    SQLParams params;
    EXPECT_EQ(FiberAreaFilterClause(c.provider, c.org, c.sources, c.types, params), c.want);
    EXPECT_EQ(params.Values(), c.want_params);
  }
}

TEST(FiberAreaSQLTest, ListPageWritesWindowAsIntegers) {
  FiberAreaListQuery q;
  q.Provider = "cesar2";
  const Statement st = FiberAreaListPage(q, {50, 100});
  EXPECT_TRUE(contains(st.sql, "ORDER BY source_type, area_type, provider_area_id, fiber_areas.id LIMIT 50 OFFSET 100"))
      << st.sql;
  EXPECT_EQ(st.params.Values(), std::vector<std::string>{"cesar2"});
}

TEST(FiberAreaSQLTest, CESAR2ExportFilters) {
  const Statement all = CESAR2AreaExport("");
  EXPECT_TRUE(contains(all.sql, "is_current = true AND (valid_until IS NULL OR valid_until > NOW()) AND "
                                "provider = $1 ORDER BY source_type, area_type, fiber_areas.id"))
      << all.sql;
  EXPECT_EQ(all.params.Values(), std::vector<std::string>{"cesar2"});
  const Statement org = CESAR2AreaExport("17");
  EXPECT_TRUE(contains(org.sql, "provider = $1 AND properties->>'org_unit_id' = $2")) << org.sql;
  EXPECT_EQ(org.params.Values(), (std::vector<std::string>{"cesar2", "17"}));
}

TEST(QueryExecTest, ParameterTexts) {
  EXPECT_EQ(Float8Text(59.3302), "59.3302");
  EXPECT_EQ(Float8Text(18), "18");
  EXPECT_EQ(Float8Text(-0.1), "-0.1");
  EXPECT_EQ(Float8Text(1e300), "1e+300");
  EXPECT_EQ(Float8Text(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(Float8Text(-std::numeric_limits<double>::infinity()), "-Infinity");
  EXPECT_EQ(Int64ArrayLiteral({}), "{}");
  EXPECT_EQ(Int64ArrayLiteral({1, -2, 9223372036854775807}), "{1,-2,9223372036854775807}");
}

}  // namespace
}  // namespace korvane::storage::detail
