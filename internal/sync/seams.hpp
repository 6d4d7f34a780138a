#pragma once
// The two seams of the sync Service: where it reads CESAR2 (CESAR2Client) and
// where it writes the cache tables (CacheDispatcher). The sync program fills them
// with the CESAR2 bulk client and the CachingDispatcher (adapters.hpp); tests may
// put their own behind them.
//
// Both are called from several tasks at once (the parallel fetches of one sync,
// and several organisations per cycle), so implementations must be thread-safe.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/models/area.hpp"
#include "internal/models/node.hpp"
#include "internal/models/organization.hpp"
#include "internal/models/product.hpp"

namespace korvane::sync {

class CacheDispatcher {
 public:
  virtual ~CacheDispatcher() = default;
  [[nodiscard]] virtual core::Status SyncAreaLinks(core::Context& ctx, const std::vector<models::Area>& areas) = 0;
  [[nodiscard]] virtual core::Status SyncNodeNearestLinks(core::Context& ctx, std::string_view org_id,
                                                          const std::vector<models::Node>& nodes) = 0;
  [[nodiscard]] virtual core::Status SyncNodes(core::Context& ctx, std::string_view backend, std::string_view org_id,
                                               const std::vector<models::Node>& nodes) = 0;
  [[nodiscard]] virtual core::Status SyncProducts(core::Context& ctx, std::string_view backend, std::string_view org_id,
                                                  const std::vector<models::Product>& products) = 0;
};

// Organisation ids are CESAR2 organisation unit ids as decimal text. Failures
// are BackendError values; the code NOT_FOUND means "nothing for this buyer" and
// is not counted as a failure by the Service.
class CESAR2Client {
 public:
  using Areas = core::Result<std::vector<models::Area>>;
  using Nodes = core::Result<std::vector<models::Node>>;
  using Products = core::Result<std::vector<models::Product>>;
  // nullopt: no product and no error.
  using OneProduct = core::Result<std::optional<models::Product>>;

  virtual ~CESAR2Client() = default;
  virtual Areas GetActiveWDMAreasByOrg(core::Context& ctx, std::string_view org_id) = 0;
  virtual Nodes GetAreaNodesByOrg(core::Context& ctx, std::string_view org_id) = 0;
  virtual Nodes GetAssetNodesByOrg(core::Context& ctx, std::string_view org_id) = 0;
  virtual Nodes GetConnectionNodesByOrg(core::Context& ctx, std::string_view org_id) = 0;
  virtual Areas GetDarkFiberAreasByOrg(core::Context& ctx, std::string_view org_id) = 0;
  virtual OneProduct GetDarkFiberProductByID(core::Context& ctx, std::int64_t dp_oid) = 0;
  virtual Products GetDarkFiberProductsAtNode(core::Context& ctx, std::int32_t node_dp_otype,
                                              std::int64_t node_dp_oid) = 0;
  virtual Areas GetEthernetAreasByOrg(core::Context& ctx, std::string_view org_id) = 0;
  virtual OneProduct GetEthernetProductByID(core::Context& ctx, std::int64_t dp_oid) = 0;
  virtual Products GetEthernetProductsAtNode(core::Context& ctx, std::int32_t node_dp_otype,
                                             std::int64_t node_dp_oid) = 0;
  virtual Nodes GetMeetmeNodesByOrg(core::Context& ctx, std::string_view org_id) = 0;
  virtual core::Result<std::vector<models::Organization>> GetOrganizations(core::Context& ctx) = 0;
  virtual Areas GetSalesAreasByOrg(core::Context& ctx, std::string_view org_id) = 0;
  virtual OneProduct GetWDMProductByID(core::Context& ctx, std::int64_t dp_oid) = 0;
  virtual Products GetWDMProductsAtNode(core::Context& ctx, std::int32_t node_dp_otype, std::int64_t node_dp_oid) = 0;
};

}  // namespace korvane::sync
