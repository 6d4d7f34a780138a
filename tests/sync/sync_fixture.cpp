#include "tests/sync/sync_fixture.hpp"

#include <stdexcept>

#include "internal/ent/pool_client.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::sync::testing {

namespace to = ent::trackedorganization;

void SyncTest::SetUp() {
  testsupport::TruncateTables({"tracked_organizations", "cached_nodes", "cached_products", "cached_area_node_links",
                               "cached_node_nearest_links", "cached_areas", "fiber_areas"});
  auto db = pool::Pool::Open({.connection_string = testsupport::TestDatabase().ConnectionString(), .max_open = 16});
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  pool_ = std::move(*db);
  ent_ = std::make_unique<ent::Client>(ent::NewClient(*pool_));
  storage_.emplace(storage::Storage::NewFromDB(*pool_));
  dispatcher_ = backend::NewDispatcher();
  caching_ = backend::NewCachingDispatcher(*dispatcher_, *ent_, *pool_);
  client_ = cesar2::NewBulkClient(fake_.Settings());
  client_seam_ = NewCESAR2ClientAdapter(*client_);
  cache_seam_ = NewCacheDispatcherAdapter(*caching_);
  service_ = NewService(*ent_, *cache_seam_, *client_seam_);
  service_->SetStorage(&*storage_);
  service_->SetConcurrency(2);
}

void SyncTest::TearDown() {
  service_.reset();
  cache_seam_.reset();
  client_seam_.reset();
  client_.reset();
  caching_.reset();
  dispatcher_.reset();
  storage_.reset();
  ent_.reset();
  pool_.reset();
}

ent::TrackedOrganization SyncTest::Track(std::int64_t org, const std::string& name, bool enabled,
                                         std::int64_t interval_hours, bool active_market) {
  auto saved = ent_->For<ent::TrackedOrganization>()
                   .Create()
                   .Set(to::Backend, std::string("cesar2"))
                   .Set(to::BackendID, std::to_string(org))
                   .Set(to::Name, name)
                   .Set(to::SyncEnabled, enabled)
                   .Set(to::SyncIntervalHours, interval_hours)
                   .Set(to::IsActiveMarket, active_market)
                   .Save(ctx_);
  if (!saved) throw std::runtime_error(saved.error().Message());
  return *saved;
}

ent::TrackedOrganization SyncTest::Row(std::int64_t org) {
  auto row = ent_->For<ent::TrackedOrganization>()
                 .Query()
                 .Where(to::Backend.EQ("cesar2"), to::BackendID.EQ(std::to_string(org)))
                 .Only(ctx_);
  if (!row) throw std::runtime_error(row.error().Message());
  return *row;
}

void SyncTest::ServeEmpty(std::int64_t org) {
  for (const char* kind : {"dark-fiber", "sales", "ethernet", "active-wdm"}) {
    fake_.Serve(AreasPath(kind, org), AreasBody(kind, org, {}));
  }
  for (const char* kind : {"area", "connection", "asset", "meetme"}) {
    fake_.Serve(NodesPath(kind, org), NodesBody(kind, org, {}));
  }
}

Rows SyncTest::Query(const std::string& sql) { return testsupport::QueryRows(sql); }

Cell SyncTest::Scalar(const std::string& sql) {
  Rows rows = Query(sql);
  if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error("not one cell: " + sql);
  return rows[0][0];
}

std::int64_t SyncTest::Count(const std::string& sql) { return std::stoll(Scalar(sql).value_or("0")); }

}  // namespace korvane::sync::testing
