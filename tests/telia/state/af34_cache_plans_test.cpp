// Each AF34 cache statement that looks rows up uses an index: over generated rows
// (enough for the planner to prefer an index), the plan the server keeps for the
// prepared statement (EXPLAIN EXECUTE on the connection that prepared it) names
// it. It fails when a statement's form no longer matches its index's expressions.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/backend/telia/state/twf_writeback.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::telia {
namespace {

using namespace testing;

TEST(AF34CachePlansTest, StatementsUseTheirIndexes) {
  testsupport::TruncateTables({"telia_af34_cache"});
  testsupport::ExecSQL(R"(
    INSERT INTO telia_af34_cache (street, street_number, entrance, city, point_id, source)
    SELECT 'GATAN ' || (i % 2000), (i % 40)::text, CASE WHEN i % 7 = 0 THEN 'A' ELSE '' END, 'STAD' || (i % 50),
           'P' || i, CASE WHEN i % 11 = 0 THEN 'af34-not-found' ELSE 'csv' END
      FROM generate_series(1, 20000) AS i;
    ANALYZE telia_af34_cache;)");
  auto db = pool::Pool::Open({.connection_string = ConnectionString(), .max_open = 1, .max_idle = 1});
  ASSERT_TRUE(db.has_value());
  AF34CacheStore store = NewAF34CacheStore(**db);
  const auto ctx = TestContext();
  // Running each statement once prepares it on the pool's one connection.
  ASSERT_TRUE(store.LookupByPointID(ctx, "P1").has_value());
  ASSERT_TRUE(store.LookupByAddress(ctx, "stad1", "gatan 1", "1", "").has_value());
  ASSERT_TRUE(store.ClearNegativeCacheForAddress(ctx, "x", "y", "1", "").has_value());
  AF34CacheRow merge_row;
  merge_row.PointID = "NEW";
  merge_row.Source = "af34-sync";
  ASSERT_TRUE(store.UpsertAF34SearchRow(ctx, merge_row).has_value());
  TWFWriteback wb;
  wb.PointID = "none";
  wb.Street = "nowhere";
  wb.City = "none";
  ASSERT_TRUE(store.UpsertTWFFromAbility(ctx, wb).has_value());

  const std::string ability_params = "'N', 0, 0, 1, 0, '', now()";
  struct Case {
    std::string execute;
    const char* index;
  } cases[] = {
      {"telia_af34_lookup_point_id('P1')", "telia_af34_cache_point_id_key"},
      {"telia_af34_lookup_address('GATAN 1', '1', '', 'STAD1')", "telia_af34_cache_address"},
      {"telia_af34_clear_negative('GATAN 1', '1', '', 'STAD1')", "telia_af34_cache_address"},
      {"telia_af34_writeback_point_id(" + ability_params + ", 'P1')", "telia_af34_cache_point_id_key"},
      {"telia_af34_writeback_address(" + ability_params + ", 'GATAN 1', '1', 'STAD1')", "telia_af34_cache_address"},
  };
  auto lease = (*db)->Acquire(ctx);
  ASSERT_TRUE(lease.has_value());
  pqxx::nontransaction q(lease->Connection());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.execute);
    std::string plan;
    for (const auto& row : q.exec("EXPLAIN EXECUTE " + c.execute)) {
      plan += row[0].as<std::string>() + "\n";
    }
    EXPECT_NE(plan.find(c.index), std::string::npos) << c.index << "\n" << plan;
    EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
  }
  testsupport::TruncateTables({"telia_af34_cache"});
}

}  // namespace
}  // namespace korvane::telia
