/*
 * Gives the tests an emptied AF34 cache table in the test database and reads it back through the
 * real store.
 */
#include "tests/strandel/cache_table.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_database.hpp"

namespace korvane::strandel::testing {

CacheTable::CacheTable() {
  testsupport::TruncateTables({"telia_af34_cache"});
  auto db = pool::Pool::Open(pool::Settings{.connection_string = testsupport::TestDatabase().URL()});
  if (!db) {
    ADD_FAILURE() << db.error().Message();
    std::abort();
  }
  db_ = std::move(*db);
  // The store is built on the pool, so db_ has to be filled first.
  store_ = std::make_unique<telia::AF34CacheStore>(*db_);
}

// A failed count marks the test as failed and returns -1, which no real count can equal.
std::int64_t CacheTable::Count() {
  auto n = store_->Count(core::Context::Background());
  EXPECT_TRUE(n);
  return n ? *n : -1;
}

// A missing row and a failed lookup both return nullopt, but only the failure marks the test as
// failed.
std::optional<telia::AF34CacheRow> CacheTable::Row(const std::string& point_id) {
  auto r = store_->LookupByPointID(core::Context::Background(), point_id);
  EXPECT_TRUE(r);
  return r ? *r : std::nullopt;
}

}  // namespace korvane::strandel::testing
