// The CachingDispatcher's construction, its access to the wrapped dispatcher, and
// the operations nothing in the programs calls yet: the cached-area writer, the
// organisation-wide delete and the three readers, all through the entity layer.

#include "internal/backend/caching_dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "internal/backend/cache_batches.hpp"
#include "internal/backend/cache_tx.hpp"
#include "internal/backend/caching_dispatcher_mapping.hpp"
#include "internal/core/text.hpp"
#include "internal/ent/cache_entities.hpp"
#include "internal/ent/client.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::backend {

std::unique_ptr<CachingDispatcher> NewCachingDispatcher(backend::Dispatcher& dispatcher, ent::Client& ent_client,
                                                        pool::Pool& db) {
  return std::make_unique<CachingDispatcher>(dispatcher, ent_client, db);
}

std::map<std::string, std::optional<core::Error>> CachingDispatcher::HealthCheck(core::Context& ctx) const {
  return dispatcher_.HealthCheck(ctx);
}

// Replaces the rows by deleting and inserting in one transaction. The list has to hold a single
// area type: the delete is scoped by the first area's type, while each row is inserted with its
// own.
core::Status CachingDispatcher::SyncAreas(core::Context& ctx, std::string_view backend, std::string_view org_id,
                                          const std::vector<models::Area>& areas) {
  // This return must come before areas.front() below, which is undefined on an empty vector. It
  // also means that an empty list deletes nothing.
  if (areas.empty()) {
    return {};
  }
  // Taken once, before the batches, so that all rows of one call carry the same SyncedAt however
  // many statements they need.
  const auto sync_time = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const std::string area_type = areas.front().Type;
  namespace col = ent::cachedarea;

  auto tx = entClient_.BeginTx(ctx);
  if (!tx) {
    return core::Fail(std::move(tx.error()));
  }
  // Used for failures between begin and commit. The rollback helper reads the error for its log
  // entry, so the move into the result has to come after it.
  auto fail = [&](core::Error err) -> core::Status {
    detail::rollbackWithLogging(*tx, err, "SyncAreas");
    return core::Fail(std::move(err));
  };
  // The old rows go first; run after the inserts, the same filter would remove the new rows too.
  // The error of this step is passed on without a prefix, unlike that of the insert.
  auto removed = tx->For<ent::CachedArea>()
                     .Delete()
                     .Where(col::Backend.EQ(std::string(backend)), col::OrgBackendID.EQ(std::string(org_id)),
                            col::AreaType.EQ(area_type))
                     .Exec(ctx);
  if (!removed) {
    return fail(std::move(removed.error()));
  }
  // With kLinkBatch at 2000, 4500 areas go out as the ranges 0 to 2000, 2000 to 4000 and 4000 to
  // 4500, the end being exclusive.
  for (std::size_t start = 0; start < areas.size(); start += detail::kLinkBatch) {
    const std::size_t end = std::min(areas.size(), start + detail::kLinkBatch);
    // Declared inside the loop because CreateBulk takes the vector by move; each batch starts with
    // a new one.
    std::vector<ent::CreateBuilder<ent::CachedArea>> rows;
    rows.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      const models::Area& a = areas[i];
      auto b = tx->For<ent::CachedArea>().Create();
      b.Set(col::Backend, std::string(backend))
          .Set(col::BackendID, a.BackendID)
          .Set(col::OrgBackendID, std::string(org_id))
          .Set(col::AreaType, a.Type)
          .Set(col::Name, a.Name)
          .Set(col::DpOid, a.DpOid)
          .Set(col::DpOtype, a.DpOtype)
          .Set(col::DpSubtype, a.DpSubtype)
          .Set(col::SyncedAt, sync_time);
      rows.push_back(std::move(b));
    }
    if (auto st = tx->For<ent::CachedArea>().CreateBulk(std::move(rows)).Exec(ctx); !st) {
      return fail(core::Wrapf(std::move(st.error()), "insert areas to table {}", core::Quote("cached_areas")));
    }
  }
  // A commit error is returned directly and does not pass through fail, so no rollback is
  // requested for it here.
  if (auto st = tx->Commit(); !st) {
    return st;
  }
  // Logged after the commit, so the line stands for rows that are really stored.
  logging::WithFields({{"backend", std::string(backend)},
                       {"org_id", std::string(org_id)},
                       {"area_type", area_type},
                       {"count", static_cast<std::int64_t>(areas.size())}})
      .Info("Synced areas to cache");
  return {};
}

core::Status CachingDispatcher::DeleteCachedDataByOrg(core::Context& ctx, std::string_view backend,
                                                      std::string_view org_id) {
  // The predicates of all three deletes take strings, so the two views are copied once and shared.
  const std::string b(backend);
  const std::string o(org_id);
  if (auto r = entClient_.For<ent::CachedArea>()
                   .Delete()
                   .Where(ent::cachedarea::Backend.EQ(b), ent::cachedarea::OrgBackendID.EQ(o))
                   .Exec(ctx);
      !r) {
    return core::Fail(std::move(r.error()));
  }
  if (auto r = entClient_.For<ent::CachedNode>()
                   .Delete()
                   .Where(ent::cachednode::Backend.EQ(b), ent::cachednode::OrgBackendID.EQ(o))
                   .Exec(ctx);
      !r) {
    return core::Fail(std::move(r.error()));
  }
  if (auto r = entClient_.For<ent::CachedProduct>()
                   .Delete()
                   .Where(ent::cachedproduct::Backend.EQ(b), ent::cachedproduct::OrgBackendID.EQ(o))
                   .Exec(ctx);
      !r) {
    return core::Fail(std::move(r.error()));
  }
  // Reached only when all three deletes succeeded; a failure in one of them returns before this
  // line and skips the deletes after it.
  logging::WithFields({{"backend", b}, {"org_id", o}}).Info("Deleted cached data for organization");
  return {};
}

core::Result<std::vector<models::Area>> CachingDispatcher::GetCachedAreasByOrg(core::Context& ctx,
                                                                               std::string_view backend,
                                                                               std::string_view org_id) const {
  namespace col = ent::cachedarea;
  // There is no filter on the area type, so areas of different types come back in one list and the
  // caller tells them apart by Type.
  auto rows = entClient_.For<ent::CachedArea>()
                  .Query()
                  .Where(col::Backend.EQ(std::string(backend)), col::OrgBackendID.EQ(std::string(org_id)))
                  .All(ctx);
  if (!rows) {
    return core::Fail(std::move(rows.error()));
  }
  std::vector<models::Area> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    models::Area a;
    a.Backend = row.Backend;
    a.BackendID = row.BackendID;
    a.Type = row.AreaType;
    a.Name = row.Name;
    a.DpOid = row.DpOid;
    a.DpOtype = row.DpOtype;
    a.DpSubtype = row.DpSubtype;
    // The column was filled from the org_id argument of SyncAreas, not from the area, and comes
    // back as the supplier's id. SyncedAt has no counterpart in the returned record.
    a.Supplier.BackendID = row.OrgBackendID;
    out.push_back(std::move(a));
  }
  return out;
}

core::Result<std::vector<models::Node>> CachingDispatcher::GetCachedNodesByOrg(core::Context& ctx,
                                                                               std::string_view backend,
                                                                               std::string_view org_id) const {
  namespace col = ent::cachednode;
  // The entity layer reads a NULL state as 0 ("onnet"): the ids of the rows
  // without a state are read in the same transaction, so those read "unknown".
  auto tx = entClient_.BeginTx(ctx);
  if (!tx) {
    return core::Fail(std::move(tx.error()));
  }
  // Builds a new query on each call, so that both reads use the same two filters and both run on
  // the transaction instead of directly on the client. The second read can then add its own
  // condition without touching the first.
  const auto mine = [&] {
    return tx->For<ent::CachedNode>().Query().Where(col::Backend.EQ(std::string(backend)),
                                                    col::OrgBackendID.EQ(std::string(org_id)));
  };
  auto rows = mine().All(ctx);
  if (!rows) {
    return core::Fail(std::move(rows.error()));
  }
  auto stateless = mine().Where(col::ConnectionState.IsNull()).IDs(ctx);
  if (!stateless) {
    return core::Fail(std::move(stateless.error()));
  }
  // Nothing was written, so the commit only ends the transaction, but a failure here still fails
  // the whole read.
  if (auto st = tx->Commit(); !st) {
    return core::Fail(std::move(st.error()));
  }
  // A set keeps the check per row at constant average cost, where searching the id vector would
  // grow with the number of rows without a state.
  const std::unordered_set<std::int64_t> unset(stateless->begin(), stateless->end());
  std::vector<models::Node> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    // The second argument says whether the row has a state. If the ids without one are 7 and 9,
    // row 7 is mapped with false and row 8 with true.
    out.push_back(detail::cachedNodeToModel(row, !unset.contains(row.ID)));
  }
  return out;
}

core::Result<std::vector<models::Product>> CachingDispatcher::GetCachedProductsByOrg(core::Context& ctx,
                                                                                     std::string_view backend,
                                                                                     std::string_view org_id) const {
  // The empty product type switches the type filter off.
  return getCachedProducts(ctx, backend, org_id, "");
}

core::Result<std::vector<models::Product>> CachingDispatcher::getCachedProducts(core::Context& ctx,
                                                                                std::string_view backend,
                                                                                std::string_view org_id,
                                                                                std::string_view product_type) const {
  namespace col = ent::cachedproduct;
  auto query = entClient_.For<ent::CachedProduct>().Query().Where(col::Backend.EQ(std::string(backend)),
                                                                  col::OrgBackendID.EQ(std::string(org_id)));
  if (!product_type.empty()) {
    // Where changes the query in place, which is why its result can be ignored here. Without this
    // call the query covers the products of all types.
    query.Where(col::ProductType.EQ(std::string(product_type)));
  }
  auto rows = query.All(ctx);
  if (!rows) {
    return core::Fail(std::move(rows.error()));
  }
  std::vector<models::Product> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    out.push_back(detail::cachedProductToModel(row));
  }
  return out;
}

}  // namespace korvane::backend
