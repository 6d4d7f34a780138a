// CESAR2 results: the cached nodes of a located query become one result per
// supplier organisation, with the node that represents it, its hub, the CESAR2
// areas at the point and their products, and transport to the operator's network.
// Everything comes from the cache tables the sync program keeps; no supplier is
// called.
#include <unordered_map>

#include "internal/logging/logging.hpp"
#include "internal/models/string_types.hpp"
#include "internal/server/handlers/availability/availability_handler.hpp"

namespace korvane::handlers {
namespace {

constexpr std::string_view kProductDarkFiber = "dark_fiber";
constexpr std::string_view kAreaOrgProperty = "org_unit_id";

// A supplier that leaves the delivery time of its on-net dark fibre unset delivers
// it in this many days.
constexpr std::string_view kDefaultDeliveryOrg = "46";
constexpr std::string_view kOnNetState = "On net";
constexpr std::int64_t kDefaultOnNetDeliveryDays = 30;

int stateRank(std::int32_t state) {
  switch (state) {
    case 0: return 3;   // onnet
    case 2: return 2;   // nearnet
    case 1: return 1;   // offnet
    default: return 0;  // unrecognised: the most pessimistic of all
  }
}

// An area without its own organisation is shared by every organisation at the point.
bool areaBelongsTo(const storage::CESARAreaMatch& area, const std::string& org) {
  if (!area.Properties) {
    return true;
  }
  const std::optional<std::string> owner = area.Properties->String(kAreaOrgProperty);
  return !owner || owner->empty() || *owner == org;
}

struct OrgGroup {
  std::string org;
  std::vector<storage::AvailabilityNode> nodes;
};

// Groups keep the order in which their organisations first appear, and each keeps
// the order of its nodes (for a point query the nearest first).
std::vector<OrgGroup> groupByOrg(const std::vector<storage::AvailabilityNode>& nodes) {
  std::vector<OrgGroup> groups;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& n : nodes) {
    auto [it, added] = at.try_emplace(n.OrgBackendID, groups.size());
    if (added) {
      groups.push_back({n.OrgBackendID, {}});
    }
    groups[it->second].nodes.push_back(n);
  }
  return groups;
}

}  // namespace

const storage::AvailabilityNode& pickAuthoritativeState(const std::vector<storage::AvailabilityNode>& nodes) {
  const storage::AvailabilityNode* best = &nodes.front();
  for (const auto& n : nodes) {
    if (stateRank(n.ConnectionState) < stateRank(best->ConnectionState)) {
      best = &n;
    }
  }
  return *best;
}

namespace {

// Fills a default product from `row`, taking the row's texts: a catalogue of a
// thousand rows is read once and not copied again.
void fillProductInfo(ProductInfo& p, storage::CachedProductRow&& row) {
  const bool dark_fiber = row.ProductType == kProductDarkFiber;
  if (dark_fiber) {
    if (row.DpSubtype == 1) {
      p.Subtype = "mono";
    } else if (row.DpSubtype == 2) {
      p.Subtype = "pair";
    }
  }
  p.Type = std::move(row.ProductType);
  p.Name = std::move(row.Name);
  if (p.Name.empty() && !p.Subtype.empty()) {
    p.Name = "Svartfiber " + p.Subtype;
  }
  // A price of 0 means the supplier gave none: null, never a free product.
  if (row.PriceOnetime != 0) {
    p.AccessOTC = row.PriceOnetime;
  }
  if (row.PriceMonthly != 0) {
    p.AccessMRC = row.PriceMonthly;
  }
  p.Currency = std::move(row.Currency);
  p.DirectOrder = row.DirectOrder;
  p.ServiceLevel = std::move(row.ServiceLevel);
  p.ContractMonths = row.ContractMonths;
  p.Redundant = row.FiberRedundant;
  if (row.DeliveryDays >= 1) {
    p.DeliveryDays = row.DeliveryDays;
  } else if (row.OrgBackendID == kDefaultDeliveryOrg && row.ConnectionState == kOnNetState && dark_fiber) {
    p.DeliveryDays = kDefaultOnNetDeliveryDays;
  }
  p.BMPath = BMPathInfo{false, "unknown_path", ""};
}

// Appends the products of a catalogue read, each built in its place in `out`.
void appendProducts(std::vector<ProductInfo>& out, std::vector<storage::CachedProductRow>& rows) {
  out.reserve(out.size() + rows.size());
  for (auto& row : rows) {
    fillProductInfo(out.emplace_back(), std::move(row));
  }
}

// The organisation's areas among those at the point, and the products they name.
void addAreasAndProducts(core::Context& ctx, AvailabilityQueries& store,
                         const std::vector<storage::CESARAreaMatch>& areas, const std::string& org, bool exact,
                         ProviderResult& p) {
  std::vector<storage::AreaRef> refs;
  for (const auto& area : areas) {
    if (!areaBelongsTo(area, org)) {
      continue;
    }
    p.Areas.push_back({area.Name, area.AreaType});
    if (area.DpOid != 0) {
      refs.push_back({area.DpOid, area.DpOtype});
    }
  }
  if (!refs.empty()) {
    auto products = store.FindProductsForAreas(ctx, refs);
    if (!products) {
      logging::WithField("error", products.error()).Warn("CESAR2 product lookup failed");
    } else {
      appendProducts(p.Products, *products);
    }
  }
  // Only an exact match is sure enough of the organisation to offer its whole
  // catalogue when no area at the point names products.
  if (exact && p.Products.empty()) {
    auto products = store.FindProductsByOrg(ctx, org);
    if (!products) {
      logging::WithField("error", products.error()).Warn("CESAR2 org product lookup failed");
    } else {
      appendProducts(p.Products, *products);
    }
  }
}

}  // namespace

ProductInfo productInfoFromCached(const storage::CachedProductRow& row) {
  ProductInfo p;
  fillProductInfo(p, storage::CachedProductRow(row));
  return p;
}

std::vector<ProviderResult> AvailabilityHandler::resolveCESAR2(core::Context& ctx,
                                                               const std::vector<storage::AvailabilityNode>& nodes,
                                                               std::string_view match, double lat, double lon) {
  std::vector<ProviderResult> out;
  if (nodes.empty()) {
    return out;
  }
  const bool exact = match == kMatchExact;

  std::vector<storage::CESARAreaMatch> areas;
  if (lat != 0 && lon != 0) {
    auto found = store_.FindCESAR2AreasAtPoint(ctx, lat, lon);
    if (found) {
      areas = std::move(*found);
    } else {
      logging::WithField("error", found.error()).Warn("CESAR2 area lookup failed");
    }
  }
  const core::TimePoint queried_now = now();

  for (const OrgGroup& group : groupByOrg(nodes)) {
    const storage::AvailabilityNode& node = exact ? pickAuthoritativeState(group.nodes) : group.nodes.front();
    ProviderResult p;
    p.Provider = std::string(kProviderCESAR2);
    p.OrgID = group.org;
    p.Confidence = std::string(kConfidenceCached);
    if (auto synced = store_.MaxFiberAreaSyncedAt(ctx, kProviderCESAR2, group.org)) {
      p.QueriedAt = std::chrono::time_point_cast<std::chrono::nanoseconds>(*synced);
    } else {
      p.QueriedAt = queried_now;
    }
    const std::string state(models::ConnectionStateName(node.ConnectionState));
    if (exact) {
      p.ConnectionNode = ConnectionNodeInfo{node.Name, node.PropertyDesignation, state, node.Latitude, node.Longitude};
    } else {
      NearestNodeInfo n{node.Name,     node.PropertyDesignation, state,     std::string(match), std::nullopt,
                        node.Latitude, node.Longitude,           node.DpOid};
      if (match == kMatchNearbyPoint) {
        n.DistanceM = node.DistanceM;
      }
      p.NearestNode = std::move(n);
    }

    if (exact && node.DpOid != 0) {
      auto hub = store_.LookupHubForNode(ctx, group.org, node.DpOid);
      if (!hub) {
        logging::WithField("error", hub.error()).Warn("CESAR2 hub mapping lookup failed");
      } else if (*hub) {
        const storage::HubMapping& h = **hub;
        p.Hub = HubInfo{h.Name, h.DpOid, h.NodeType, h.Street, h.PostalCode, h.City, h.Notes};
      }
    }

    addAreasAndProducts(ctx, store_, areas, group.org, exact, p);

    const bool node_placed = node.Latitude != 0 || node.Longitude != 0;
    p.Transport = resolveTransport({}, node_placed ? node.Latitude : lat, node_placed ? node.Longitude : lon);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace korvane::handlers
