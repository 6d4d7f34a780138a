#pragma once
// CachingDispatcher: the writer of the CESAR2 cache tables (cached_nodes,
// cached_products, cached_area_node_links, cached_node_nearest_links and the unused
// cached_areas) in the sync program, beside the supplier Dispatcher it wraps.
//
// Every write operation is one transaction on a connection of its own: a failed
// call leaves the tables as they were, and readers in other transactions see the
// old rows until the commit and the new ones after it. The writers send each batch
// of rows as one statement taking an array per column, so a batch costs one round
// trip and a fixed number of parameters.
//
// The record keeps no state between calls: any number of tasks may call it at once.
// The dispatcher, the entity client and the pool are borrowed and must outlive it;
// the entity client must be made over the same pool.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/dispatcher.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/models/area.hpp"
#include "internal/models/node.hpp"
#include "internal/models/product.hpp"

namespace korvane::ent {
class Client;
}
namespace korvane::pool {
class Pool;
}

namespace korvane::backend {

class CachingDispatcher {
 public:
  CachingDispatcher(backend::Dispatcher& dispatcher, ent::Client& ent_client, pool::Pool& db)
      : dispatcher_(dispatcher), entClient_(ent_client), db_(db) {}

  // The wrapped dispatcher.
  backend::Dispatcher& Dispatcher() const { return dispatcher_; }
  // The wrapped dispatcher's health report, unchanged.
  std::map<std::string, std::optional<core::Error>> HealthCheck(core::Context& ctx) const;

  // Makes the cached nodes of (backend, org_id, the first node's type) equal to
  // `nodes`: upserts every node on (backend, backend_id), in batches of 1500, and
  // deletes the rows of that type the list no longer holds. Every column the node
  // mapping owns is written on every upsert (NULL or the column's default when the
  // node has no value); kommun and location are never written. A node id listed
  // more than once is written once, from its last occurrence, with a warning. An
  // empty list changes nothing. Errors: "upsert nodes to table \"cached_nodes\":
  // ...", "query existing node ids: ...", "delete stale nodes: ...", and the begin
  // and commit errors as they come.
  [[nodiscard]] core::Status SyncNodes(core::Context& ctx, std::string_view backend, std::string_view org_id,
                                       const std::vector<models::Node>& nodes);

  // Replaces every cached product of (backend, org_id) with `products` (an empty
  // list deletes them all). Column defaults are written by the writer itself. A
  // product id listed more than once is written once, from its last occurrence,
  // with a warning; one cached under another organisation fails the call. Errors:
  // "insert products to table \"cached_products\": ...", and the begin, delete and
  // commit errors as they come.
  [[nodiscard]] core::Status SyncProducts(core::Context& ctx, std::string_view backend, std::string_view org_id,
                                          const std::vector<models::Product>& products);

  // Replaces the area links of exactly the areas given (by their object id). An
  // area given twice counts once, its last occurrence; a repeated reference gives
  // one link. Errors: "insert area links to table \"cached_area_node_links\": ...",
  // and the begin, delete and commit errors as they come.
  [[nodiscard]] core::Status SyncAreaLinks(core::Context& ctx, const std::vector<models::Area>& areas);

  // Replaces the nearest links of every node with a non-zero object id; for the
  // organisations of nearestLinkKeepOrgs, nodes without nearest access nodes keep
  // the links they have. Duplicates as in SyncAreaLinks. Errors: "insert node
  // nearest links to table \"cached_node_nearest_links\": ...", and the begin,
  // delete and commit errors as they come.
  [[nodiscard]] core::Status SyncNodeNearestLinks(core::Context& ctx, std::string_view org_id,
                                                  const std::vector<models::Node>& nodes);

  // Replaces the cached areas of (backend, org_id, the first area's type). Error:
  // "insert areas to table \"cached_areas\": ...".
  [[nodiscard]] core::Status SyncAreas(core::Context& ctx, std::string_view backend, std::string_view org_id,
                                       const std::vector<models::Area>& areas);
  // Deletes the organisation's cached areas, nodes and products, in that order and
  // without a transaction: a failure leaves the earlier deletes done.
  [[nodiscard]] core::Status DeleteCachedDataByOrg(core::Context& ctx, std::string_view backend,
                                                   std::string_view org_id);

  // The cached rows of (backend, org_id) as records, in the database's order.
  [[nodiscard]] core::Result<std::vector<models::Area>> GetCachedAreasByOrg(core::Context& ctx,
                                                                            std::string_view backend,
                                                                            std::string_view org_id) const;
  [[nodiscard]] core::Result<std::vector<models::Node>> GetCachedNodesByOrg(core::Context& ctx,
                                                                            std::string_view backend,
                                                                            std::string_view org_id) const;
  [[nodiscard]] core::Result<std::vector<models::Product>> GetCachedProductsByOrg(core::Context& ctx,
                                                                                  std::string_view backend,
                                                                                  std::string_view org_id) const;

 private:
  // Of one product type when `product_type` is not empty.
  core::Result<std::vector<models::Product>> getCachedProducts(core::Context& ctx, std::string_view backend,
                                                               std::string_view org_id,
                                                               std::string_view product_type) const;

  backend::Dispatcher& dispatcher_;
  ent::Client& entClient_;
  pool::Pool& db_;
};

// Sets nothing up beyond holding the three; see CachingDispatcher.
std::unique_ptr<CachingDispatcher> NewCachingDispatcher(backend::Dispatcher& dispatcher, ent::Client& ent_client,
                                                        pool::Pool& db);

}  // namespace korvane::backend
