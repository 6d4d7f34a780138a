#pragma once
// The test database's telia_af34_cache, emptied at construction and read through
// the store, for the import tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::strandel::testing {

class CacheTable {
 public:
  CacheTable();

  telia::AF34CacheStore& Store() { return *store_; }
  // Rows in the table; -1 (and a test failure) when the count fails.
  std::int64_t Count();
  // The row of `point_id`, nullopt when there is none (a failed read fails the test).
  std::optional<telia::AF34CacheRow> Row(const std::string& point_id);

 private:
  std::unique_ptr<pool::Pool> db_;
  std::unique_ptr<telia::AF34CacheStore> store_;
};

}  // namespace korvane::strandel::testing
