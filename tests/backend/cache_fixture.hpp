#pragma once
// The caching dispatcher over this binary's database: one pool, an entity client
// over it and an empty supplier dispatcher, with the cache tables cleared before
// each test, and small readers of what the tables hold.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/caching_dispatcher.hpp"
#include "internal/ent/client.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::backend::testing {

using Cell = std::optional<std::string>;  // nullopt is NULL
using Rows = std::vector<std::vector<Cell>>;

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Every row of `sql`, cells as text.
  Rows Query(const std::string& sql);
  // The single cell of a one-row, one-column query.
  Cell Scalar(const std::string& sql);
  std::int64_t Count(const std::string& sql);

  core::Context ctx_ = core::Context::Background().WithTimeout(std::chrono::minutes(2));
  std::unique_ptr<pool::Pool> pool_;
  std::unique_ptr<ent::Client> ent_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<CachingDispatcher> cache_;
};

// A node with the fields every row needs.
models::Node MakeNode(std::string backend_id, std::string type = "connection", std::int64_t dp_oid = 0);
models::Product MakeProduct(std::string backend_id, std::string type = "dark_fiber");

}  // namespace korvane::backend::testing
