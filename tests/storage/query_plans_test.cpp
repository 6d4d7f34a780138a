// Each prepared statement of the queries uses the index meant for it: over a few
// thousand generated rows of each table (enough for the planner to prefer an
// index), the plan the server keeps for the statement (EXPLAIN EXECUTE on the
// connection that prepared it) names the index. It fails when a statement's form no
// longer matches its index's expression or predicate.

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "tests/storage/storage_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::storage {
namespace {

// Refills the three tables and analyzes them, since the planner picks indexes from collected
// statistics and a bulk insert alone does not refresh those at once.
void fill() {
  testsupport::TruncateTables({"cached_nodes", "fiber_areas", "telia_af34_cache"});
  // Values are derived from i to keep the columns selective. Node 1234 gets street Gatan 234 1234,
  // postal code 10334, latitude 58.4 and longitude 11.6, because i / 100 is an integer division.
  // Areas alternate between the two sources, 2000 rows apiece, and their 0.05 degree squares sit
  // 0.1 degree apart, so they do not overlap.
  testsupport::ExecSQL(R"(
    INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, dp_oid, property_designation,
                              street, postal_code, city, latitude, longitude, synced_at)
    SELECT 'cesar2', '2904-' || i, '100', 'connection', 'N', i, 'P ' || i, 'Gatan ' || (i % 500) || ' ' || i,
           lpad((10000 + i % 900)::text, 5, '0'), 'Stad' || (i % 50), 55 + (i % 100) * 0.1, 11 + (i / 100) * 0.05,
           now()
      FROM generate_series(1, 20000) AS i;
    INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,
                             valid_from, is_current, created_at, updated_at, geometry)
    SELECT CASE WHEN i % 2 = 0 THEN 'telia_twf' ELSE 'cesar2_dark_fiber' END,
           CASE WHEN i % 2 = 0 THEN 'telia' ELSE 'cesar2' END, 'A-' || i, 'fixed_price', 'Z', 'h',
           jsonb_build_object('tillhorand', 'S' || (i % 300)), now(), true, now(), now(),
           ST_MakeEnvelope(11 + (i % 100) * 0.1, 55 + (i / 100) * 0.1, 11.05 + (i % 100) * 0.1,
                           55.05 + (i / 100) * 0.1, 4326)
      FROM generate_series(1, 4000) AS i;
    INSERT INTO telia_af34_cache (street, street_number, city, point_id, twf_o_node, source)
    SELECT 'GATAN ' || (i % 2000), (i % 40)::text, 'STAD' || (i % 50), 'P' || i, 'S' || (i % 300), 'csv'
      FROM generate_series(1, 20000) AS i;
    ANALYZE cached_nodes;
    ANALYZE fiber_areas;
    ANALYZE telia_af34_cache;)");
}

TEST(QueryPlansTest, StatementsUseTheirIndexes) {
  fill();
  // A prepared statement lives in one server session, so the pool is held to a single connection:
  // the EXPLAIN EXECUTE below then runs where the queries prepared their statements.
  auto db = pool::Pool::Open(
      {.connection_string = testsupport::TestDatabase().ConnectionString(), .max_open = 1, .max_idle = 1});
  ASSERT_TRUE(db.has_value());
  Storage store = Storage::NewFromDB(**db);
  const auto ctx = testing::TestContext();
  // Running each query once prepares its statement on the pool's one connection.
  ASSERT_TRUE(store.FindNodesByProperty(ctx, "P 1", "lund").has_value());
  ASSERT_TRUE(store.FindNodesByAddress(ctx, "storgatan", "12345").has_value());
  ASSERT_TRUE(store.FindNodeByExactAddress(ctx, "Storgatan 1", "12345").has_value());
  ASSERT_TRUE(store.FindNearestNodes(ctx, 59.3, 18.0, 500, 10).has_value());
  ASSERT_TRUE(store.FindCESAR2AreasAtPoint(ctx, 59.3, 18.0).has_value());
  ASSERT_TRUE(store.LookupTWFZone(ctx, 59.3, 18.0).has_value());
  ASSERT_TRUE(store.LookupTWFAvailability(ctx, "storgatan", "1", "lund").has_value());
  ASSERT_TRUE(store.GetBFFCatchmentAddresses(ctx, "S", 10, 0).has_value());
  ASSERT_TRUE(store.GetCESAR2CatchmentCount(ctx, "S").has_value());

  // execute holds a statement name and its arguments in the statement's own parameter order, which
  // is not that of the C++ call: points are longitude first, 18.0 before 59.3, and the
  // availability lookup takes a fourth argument. A plan has to name all of its indexes; the last
  // case has two.
  struct Case {
    const char* execute;
    std::vector<const char*> indexes;
  } cases[] = {
      {"storage_find_nodes_by_property('P 1', 'lund')", {"cached_nodes_cesar2_property_designation"}},
      {"storage_find_nodes_by_address('gatan 1', '10123')", {"cached_nodes_cesar2_postal_code_nospace"}},
      {"storage_find_node_by_exact_address('Gatan 1 1', '10001')", {"cached_nodes_cesar2_normalised_address"}},
      {"storage_find_nearest_nodes(18.0, 59.3, 500, 10)", {"cached_nodes_location_geography_gist"}},
      {"storage_find_cesar2_areas_at_point(18.0, 59.3)", {"fiber_areas_cesar2_current_geometry"}},
      {"storage_lookup_twf_zone(18.0, 59.3)", {"fiber_areas_twf_current_geometry"}},
      {"storage_lookup_twf_availability('storgatan', '1', 'lund', 'storgatan')", {"telia_af34_cache_street_prefix"}},
      {"storage_bff_catchment_addresses('S', 10, 0)", {"telia_af34_cache_o_node_listing"}},
      {"storage_cesar2_catchment_count('S')", {"fiber_areas_twf_current_tillhorand", "cached_nodes_location_gist"}},
  };
  // The queries must have given the connection back by now, or this waits until ctx ends. The
  // lease is declared before q and so outlives it.
  auto lease = (*db)->Acquire(ctx);
  ASSERT_TRUE(lease.has_value());
  pqxx::nontransaction q(lease->Connection());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.execute);
    std::string plan;
    // EXPLAIN returns the plan one line per row; the lines are joined so that an index name can be
    // searched in the whole plan.
    for (const auto& row : q.exec(std::string("EXPLAIN EXECUTE ") + c.execute)) {
      plan += row[0].as<std::string>() + "\n";
    }
    for (const char* index : c.indexes) {
      EXPECT_NE(plan.find(index), std::string::npos) << index << "\n" << plan;
    }
  }
  testsupport::TruncateTables({"cached_nodes", "fiber_areas", "telia_af34_cache"});
}

}  // namespace
}  // namespace korvane::storage
