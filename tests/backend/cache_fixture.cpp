/*
 * Builds a new caching dispatcher over emptied tables for a test and reads the tables back as
 * text. SetUp goes from the pool up to the cache, because the later objects are made from
 * references to the earlier ones, and TearDown releases the pool last. Count goes through Scalar
 * and Scalar through Query, which leases a connection from the same pool the cache uses.
 */
#include "tests/backend/cache_fixture.hpp"

#include <stdexcept>

#include <pqxx/pqxx>

#include "internal/ent/pool_client.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::backend::testing {

void CacheTest::SetUp() {
  testsupport::TruncateTables(
      {"cached_nodes", "cached_products", "cached_area_node_links", "cached_node_nearest_links", "cached_areas"});
  auto db = pool::Pool::Open({.connection_string = testsupport::TestDatabase().ConnectionString(), .max_open = 8});
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  pool_ = std::move(*db);
  ent_ = std::make_unique<ent::Client>(ent::NewClient(*pool_));
  dispatcher_ = NewDispatcher();
  cache_ = NewCachingDispatcher(*dispatcher_, *ent_, *pool_);
}

void CacheTest::TearDown() {
  // If SetUp stopped early these pointers are still null, and reset does nothing.
  cache_.reset();
  ent_.reset();
  pool_.reset();
}

Rows CacheTest::Query(const std::string& sql) {
  auto lease = pool_->Acquire(ctx_);
  if (!lease) throw std::runtime_error(lease.error().Message());
  // No commit is needed: statements take effect at once, so tests also use Query for INSERT,
  // UPDATE and ALTER.
  pqxx::nontransaction tx(lease->Connection());
  Rows out;
  for (const auto& row : tx.exec(sql)) {
    std::vector<Cell> cells;
    for (const auto& f : row) {
      cells.push_back(f.is_null() ? Cell() : Cell(f.c_str()));
    }
    out.push_back(std::move(cells));
  }
  return out;
}

Cell CacheTest::Scalar(const std::string& sql) {
  Rows rows = Query(sql);
  // No row at all throws too.
  if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error("not one cell: " + sql);
  return rows[0][0];
}

std::int64_t CacheTest::Count(const std::string& sql) { return std::stoll(Scalar(sql).value_or("0")); }

models::Node MakeNode(std::string backend_id, std::string type, std::int64_t dp_oid) {
  models::Node n;
  n.Backend = "cesar2";
  n.BackendID = std::move(backend_id);
  n.Type = std::move(type);
  // Read from n, since the parameter has been moved from.
  n.Name = "Node " + n.BackendID;
  n.DpOid = dp_oid;
  n.DpOtype = 2915;
  return n;
}

models::Product MakeProduct(std::string backend_id, std::string type) {
  models::Product p;
  p.Backend = "cesar2";
  p.BackendID = std::move(backend_id);
  p.Type = std::move(type);
  p.Name = "Product " + p.BackendID;
  p.Available = true;
  return p;
}

}  // namespace korvane::backend::testing
