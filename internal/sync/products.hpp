#pragma once
// Module-internal: stage 6 of the organisation sync. Products come either by id,
// from the references that areas embed ("area_embedded"), or per meetme and area
// node, hub nodes included ("per_node"). Every fetch runs on the calling task,
// one after another.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/models/area.hpp"
#include "internal/models/node.hpp"
#include "internal/models/product.hpp"
#include "internal/sync/seams.hpp"

namespace korvane::ent {
class Client;
}

namespace korvane::sync {

// CESAR2 product type codes fetched by id.
inline constexpr std::int64_t kDarkFiberProductType = 2950;
inline constexpr std::int64_t kEthernetProductType = 2951;
inline constexpr std::int64_t kWDMProductType = 2952;

// A node that many of an organisation's nodes name as nearest access node but
// that the organisation does not own. Stored in hub_node_overrides.
struct HubNode {
  std::int64_t dp_oid = 0;
  std::int64_t dp_otype = 0;

  bool operator==(const HubNode&) const = default;
};

// The products fetched and, when any fetch failed, the summed-up error. The
// products are given even with an error; the pipeline then writes none of them.
struct ProductFetch {
  std::vector<models::Product> products;
  std::optional<core::Error> err;
};

// One call per distinct referenced product id (the last type code named for it
// wins); not-found answers are skipped. Error: "%d of %d product fetch(es)
// failed: %s".
ProductFetch fetchProductsByAreaLinks(core::Context& ctx, CESAR2Client& client, const std::vector<models::Area>& areas);

// Three calls (dark fibre, ethernet, WDM) per meetme or area node, then per hub
// node; a product met again is dropped. Error: "%d node product fetch(es)
// failed: %s".
ProductFetch fetchProductsAtNodes(core::Context& ctx, CESAR2Client& client, const std::vector<models::Node>& nodes,
                                  const std::vector<HubNode>& hubs);

// The three calls for one node, adding unseen products to `seen` and `out`.
core::Status fetchProductsAtSingleNode(core::Context& ctx, CESAR2Client& client, std::int32_t dp_otype,
                                       std::int64_t dp_oid, std::unordered_set<std::int64_t>& seen,
                                       std::vector<models::Product>& out);

// Nodes named as nearest access node by 10 or more of `nodes` and not among
// them (compared by object id alone), ordered by object id and type.
std::vector<HubNode> detectHubNodes(const std::vector<models::Node>& nodes);

// is_active_market of the CESAR2 organisation's row; false with the error when
// the row cannot be read (missing, not single, database failure).
core::Result<bool> isActiveMarket(core::Context& ctx, ent::Client& ent_client, std::string_view org_id);

}  // namespace korvane::sync
