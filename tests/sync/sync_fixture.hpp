#pragma once
// The sync Service over this binary's database and a fake CESAR2: the real
// CESAR2 bulk client, the real CachingDispatcher and Storage, with the tracked
// organisations, cache tables and fiber_areas cleared before each test.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/caching_dispatcher.hpp"
#include "internal/backend/cesar2/client.hpp"
#include "internal/backend/dispatcher.hpp"
#include "internal/ent/client.hpp"
#include "internal/storage/pool/pool.hpp"
#include "internal/storage/storage.hpp"
#include "internal/sync/adapters.hpp"
#include "internal/sync/service.hpp"
#include "tests/sync/fake_cesar2.hpp"

namespace korvane::sync::testing {

using Cell = std::optional<std::string>;  // nullopt is NULL
using Rows = std::vector<std::vector<Cell>>;

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A row of tracked_organizations for CESAR2 organisation `org`.
  ent::TrackedOrganization Track(std::int64_t org, const std::string& name, bool enabled = true,
                                 std::int64_t interval_hours = 24, bool active_market = false);
  // The stored row of `org`.
  ent::TrackedOrganization Row(std::int64_t org);

  // Every answer of `org` an empty list: all eight fetches succeed with nothing.
  void ServeEmpty(std::int64_t org);

  Rows Query(const std::string& sql);
  Cell Scalar(const std::string& sql);
  std::int64_t Count(const std::string& sql);

  core::Context ctx_ = core::Context::Background().WithTimeout(std::chrono::minutes(5));
  FakeCESAR2 fake_;
  std::unique_ptr<pool::Pool> pool_;
  std::unique_ptr<ent::Client> ent_;
  std::optional<storage::Storage> storage_;
  std::unique_ptr<backend::Dispatcher> dispatcher_;
  std::unique_ptr<backend::CachingDispatcher> caching_;
  std::unique_ptr<cesar2::Client> client_;
  std::unique_ptr<CESAR2Client> client_seam_;
  std::unique_ptr<CacheDispatcher> cache_seam_;
  std::unique_ptr<Service> service_;
};

}  // namespace korvane::sync::testing
