/*
 * Lets the sync pipeline reach a concrete CESAR2 client and CachingDispatcher through the two
 * abstract interfaces it is written against. Each call goes straight through on the caller's
 * thread, with the same context and arguments, and the answer or error comes back as the return
 * value. The single-product reads alone change shape on the way, through optionalProduct. The
 * adapters keep nothing but a reference, so they add no caching, retry or locking.
 */
#include "internal/sync/adapters.hpp"

#include <utility>

#include "internal/backend/caching_dispatcher.hpp"
#include "internal/backend/cesar2/client.hpp"

namespace korvane::sync {
namespace {

// Turns the client's "always a product" answer into the seam's optional one.
CESAR2Client::OneProduct optionalProduct(core::Result<models::Product> r) {
  // The error is moved out whole, so callers can still tell a NOT_FOUND answer from other
  // failures.
  if (!r) {
    return core::Fail(std::move(r.error()));
  }
  // A success always gives an engaged optional. This adapter never returns nullopt, so a product
  // the client could not deliver shows up as an error.
  return std::optional<models::Product>(std::move(*r));
}

// The pipeline's fetch threads call the four area reads, and later the four node reads, on one
// shared adapter at the same time. Nothing here serialises them, so the client behind it has to
// accept concurrent calls.
class ClientAdapter final : public CESAR2Client {
 public:
  explicit ClientAdapter(cesar2::Client& c) : c_(c) {}

  // org_id is a view and must stay valid for the whole call; the pipeline's fetches pass the
  // string each of them captured by value.
  Areas GetActiveWDMAreasByOrg(core::Context& ctx, std::string_view org_id) override {
    return c_.GetActiveWDMAreasByOrg(ctx, org_id);
  }
  Nodes GetAreaNodesByOrg(core::Context& ctx, std::string_view org_id) override {
    return c_.GetAreaNodesByOrg(ctx, org_id);
  }
  Nodes GetAssetNodesByOrg(core::Context& ctx, std::string_view org_id) override {
    return c_.GetAssetNodesByOrg(ctx, org_id);
  }
  Nodes GetConnectionNodesByOrg(core::Context& ctx, std::string_view org_id) override {
    return c_.GetConnectionNodesByOrg(ctx, org_id);
  }
  Areas GetDarkFiberAreasByOrg(core::Context& ctx, std::string_view org_id) override {
    return c_.GetDarkFiberAreasByOrg(ctx, org_id);
  }
  OneProduct GetDarkFiberProductByID(core::Context& ctx, std::int64_t dp_oid) override {
    return optionalProduct(c_.GetDarkFiberProductByID(ctx, dp_oid));
  }
  // t comes before id, as in the client's own method. Both are integers, so swapped arguments
  // would still compile.
  Products GetDarkFiberProductsAtNode(core::Context& ctx, std::int32_t t, std::int64_t id) override {
    return c_.GetDarkFiberProductsAtNode(ctx, t, id);
  }
  Areas GetEthernetAreasByOrg(core::Context& ctx, std::string_view org_id) override {
    return c_.GetEthernetAreasByOrg(ctx, org_id);
  }
  OneProduct GetEthernetProductByID(core::Context& ctx, std::int64_t dp_oid) override {
    return optionalProduct(c_.GetEthernetProductByID(ctx, dp_oid));
  }
  Products GetEthernetProductsAtNode(core::Context& ctx, std::int32_t t, std::int64_t id) override {
    return c_.GetEthernetProductsAtNode(ctx, t, id);
  }
  Nodes GetMeetmeNodesByOrg(core::Context& ctx, std::string_view org_id) override {
    return c_.GetMeetmeNodesByOrg(ctx, org_id);
  }
  core::Result<std::vector<models::Organization>> GetOrganizations(core::Context& ctx) override {
    return c_.GetOrganizations(ctx);
  }
  Areas GetSalesAreasByOrg(core::Context& ctx, std::string_view org_id) override {
    return c_.GetSalesAreasByOrg(ctx, org_id);
  }
  OneProduct GetWDMProductByID(core::Context& ctx, std::int64_t dp_oid) override {
    return optionalProduct(c_.GetWDMProductByID(ctx, dp_oid));
  }
  Products GetWDMProductsAtNode(core::Context& ctx, std::int32_t t, std::int64_t id) override {
    return c_.GetWDMProductsAtNode(ctx, t, id);
  }

 private:
  cesar2::Client& c_;
};

// Statuses must pass through untouched, because the pipeline stops on a failed node or product
// write but only logs a failed link write.
class DispatcherAdapter final : public CacheDispatcher {
 public:
  explicit DispatcherAdapter(backend::CachingDispatcher& d) : d_(d) {}

  core::Status SyncAreaLinks(core::Context& ctx, const std::vector<models::Area>& areas) override {
    return d_.SyncAreaLinks(ctx, areas);
  }
  core::Status SyncNodeNearestLinks(core::Context& ctx, std::string_view org_id,
                                    const std::vector<models::Node>& nodes) override {
    return d_.SyncNodeNearestLinks(ctx, org_id, nodes);
  }
  core::Status SyncNodes(core::Context& ctx, std::string_view backend, std::string_view org_id,
                         const std::vector<models::Node>& nodes) override {
    return d_.SyncNodes(ctx, backend, org_id, nodes);
  }
  core::Status SyncProducts(core::Context& ctx, std::string_view backend, std::string_view org_id,
                            const std::vector<models::Product>& products) override {
    return d_.SyncProducts(ctx, backend, org_id, products);
  }

 private:
  backend::CachingDispatcher& d_;
};

}  // namespace

// The caller owns the returned adapter alone; destroying it leaves the client as it was.
std::unique_ptr<CESAR2Client> NewCESAR2ClientAdapter(cesar2::Client& client) {
  return std::make_unique<ClientAdapter>(client);
}

std::unique_ptr<CacheDispatcher> NewCacheDispatcherAdapter(backend::CachingDispatcher& dispatcher) {
  return std::make_unique<DispatcherAdapter>(dispatcher);
}

}  // namespace korvane::sync
