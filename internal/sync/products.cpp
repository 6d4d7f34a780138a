// Product fetching by area references and per node, hub detection and the
// active-market test.
#include "internal/sync/products.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/backend/backend_error.hpp"
#include "internal/ent/client.hpp"
#include "internal/ent/tracked_organization.hpp"
#include "internal/logging/logging.hpp"
#include "internal/sync/service.hpp"

namespace korvane::sync {
namespace {

// A node kind named this many times as nearest access node is a hub.
constexpr int kHubThreshold = 10;

// The seven reference lists of an area that name products, in fetch order.
constexpr std::vector<models::NodeRef> models::Area::*kProductLists[] = {
    &models::Area::DarkFiberProductsMono,   &models::Area::DarkFiberProductsPair,
    &models::Area::EthernetProductsLight,   &models::Area::EthernetProductsMedium,
    &models::Area::EthernetProductsPremium, &models::Area::EthernetProductsAccessMEF,
    &models::Area::ActiveWDMProducts,
};

// Turns a type code into the matching by-id call. A code other than the three known ones makes no
// call and gives an empty optional inside a successful result, so the caller sees neither a
// product nor an error.
CESAR2Client::OneProduct fetchByID(core::Context& ctx, CESAR2Client& client, std::int64_t dp_otype,
                                   std::int64_t dp_oid) {
  switch (dp_otype) {
    case kDarkFiberProductType: return client.GetDarkFiberProductByID(ctx, dp_oid);
    case kEthernetProductType: return client.GetEthernetProductByID(ctx, dp_oid);
    case kWDMProductType: return client.GetWDMProductByID(ctx, dp_oid);
    default: return std::optional<models::Product>();
  }
}

}  // namespace

ProductFetch fetchProductsByAreaLinks(core::Context& ctx, CESAR2Client& client,
                                      const std::vector<models::Area>& areas) {
  // Distinct ids in order of first mention, each with the type of its last.
  std::vector<std::int64_t> order;
  std::unordered_map<std::int64_t, std::int64_t> type_of;
  for (const auto& area : areas) {
    for (auto list : kProductLists) {
      for (const auto& ref : area.*list) {
        // try_emplace leaves an existing entry alone and reports whether the id is new, so one
        // lookup serves both the order list and the type update.
        auto [it, inserted] = type_of.try_emplace(ref.DpOid, ref.DpOtype);
        if (inserted) {
          order.push_back(ref.DpOid);
        } else {
          // An id first seen with type 2950 and later with 2951 keeps its early place in the order
          // but is fetched once, as ethernet.
          it->second = ref.DpOtype;
        }
      }
    }
  }

  ProductFetch out;
  std::vector<std::string> failures;
  for (std::int64_t dp_oid : order) {
    // Every id in the order list was put in the map above, so this lookup never adds an entry.
    const std::int64_t dp_otype = type_of[dp_oid];
    auto product = fetchByID(ctx, client, dp_otype, dp_oid);
    if (!product) {
      // A not-found answer must be told apart before the failure is recorded, since one recorded
      // failure is enough to set the error of the whole fetch.
      if (backend::IsNotFoundError(product.error())) {
        logging::WithField("dp_oid", dp_oid)
            .WithField("dp_otype", dp_otype)
            .Debug("Product not found upstream (skipped)");
        continue;
      }
      logging::WithField("dp_oid", dp_oid)
          .WithField("dp_otype", dp_otype)
          .WithError(product.error())
          .Warn("Failed to fetch product by ID");
      failures.push_back(fmt::format("dp_oid={}: {}", dp_oid, product.error().Message()));
      continue;
    }
    // The result holds an optional: the check above covers the error, this one the empty answer,
    // which is dropped without a log line. The double dereference then reaches the product.
    if (*product) {
      out.products.push_back(std::move(**product));
    }
  }
  // The total counts all distinct ids, skipped ones included: with 5 ids, 1 not found and 2
  // failing, the text starts "2 of 5".
  if (!failures.empty()) {
    out.err =
        core::Errorf("{} of {} product fetch(es) failed: {}", failures.size(), order.size(), fmt::join(failures, "; "));
  }
  return out;
}

core::Status fetchProductsAtSingleNode(core::Context& ctx, CESAR2Client& client, std::int32_t dp_otype,
                                       std::int64_t dp_oid, std::unordered_set<std::int64_t>& seen,
                                       std::vector<models::Product>& out) {
  struct Kind {
    std::string_view label;
    // A pointer to a member function, so the three calls share one loop; virtual dispatch still
    // picks the client's own implementation.
    CESAR2Client::Products (CESAR2Client::*fetch)(core::Context&, std::int32_t, std::int64_t);
  };
  static constexpr Kind kKinds[] = {
      {"dark_fiber", &CESAR2Client::GetDarkFiberProductsAtNode},
      {"ethernet", &CESAR2Client::GetEthernetProductsAtNode},
      {"wdm", &CESAR2Client::GetWDMProductsAtNode},
  };
  std::vector<std::string> failures;
  for (const auto& kind : kKinds) {
    auto products = (client.*kind.fetch)(ctx, dp_otype, dp_oid);
    if (!products) {
      // Nothing on offer at this node for us: normal, not a failure.
      if (!backend::IsNotFoundError(products.error())) {
        // The label tells which of the three calls failed, as in "ethernet@dp_oid=12: ...".
        failures.push_back(fmt::format("{}@dp_oid={}: {}", kind.label, dp_oid, products.error().Message()));
      }
      // A failed kind does not stop the others, so products can be added to the output even when
      // this function returns an error.
      continue;
    }
    for (auto& p : *products) {
      // The id is copied into the set before the product is moved from. The caller's set spans
      // nodes, so a product offered at several nodes is kept from the first one only.
      if (seen.insert(p.DpOid).second) {
        out.push_back(std::move(p));
      }
    }
  }
  if (!failures.empty()) {
    return core::Fail(core::Error(fmt::format("{}", fmt::join(failures, "; "))));
  }
  return {};
}

ProductFetch fetchProductsAtNodes(core::Context& ctx, CESAR2Client& client, const std::vector<models::Node>& nodes,
                                  const std::vector<HubNode>& hubs) {
  ProductFetch out;
  std::unordered_set<std::int64_t> seen;
  std::vector<std::string> failures;
  for (const auto& node : nodes) {
    // Other node types are not asked for products; the hubs below skip this test because they
    // carry no type text.
    if (node.Type != "meetme" && node.Type != "area") {
      continue;
    }
    auto st =
        fetchProductsAtSingleNode(ctx, client, static_cast<std::int32_t>(node.DpOtype), node.DpOid, seen, out.products);
    if (!st) {
      // One entry per node, however many of its three calls failed, so the count in the final
      // error is of nodes, not calls.
      failures.push_back(st.error().Message());
    }
  }
  for (const auto& hub : hubs) {
    auto st =
        fetchProductsAtSingleNode(ctx, client, static_cast<std::int32_t>(hub.dp_otype), hub.dp_oid, seen, out.products);
    if (!st) {
      failures.push_back(st.error().Message());
    }
  }
  if (!failures.empty()) {
    out.err = core::Errorf("{} node product fetch(es) failed: {}", failures.size(), fmt::join(failures, "; "));
  }
  return out;
}

std::vector<HubNode> detectHubNodes(const std::vector<models::Node>& nodes) {
  std::unordered_set<std::int64_t> own;
  for (const auto& n : nodes) {
    own.insert(n.DpOid);
  }
  // Keyed (dp_oid, dp_otype); ordered so the result is stable.
  std::map<std::pair<std::int64_t, std::int64_t>, int> counts;
  for (const auto& n : nodes) {
    for (const auto& ref : n.NearestANodes) {
      // Counts mentions per id and type together: 7 mentions of an id with one type and 4 with
      // another stay two entries, and neither reaches 10.
      ++counts[{ref.DpOid, ref.DpOtype}];
    }
  }
  std::vector<HubNode> hubs;
  for (const auto& [key, count] : counts) {
    // Ownership is checked by id alone, so a node the organisation has under a different type code
    // is still left out.
    if (count >= kHubThreshold && !own.contains(key.first)) {
      hubs.push_back({key.first, key.second});
    }
  }
  return hubs;
}

core::Result<bool> isActiveMarket(core::Context& ctx, ent::Client& ent_client, std::string_view org_id) {
  namespace to = ent::trackedorganization;
  // Backend ids are matched together with the backend name, so a row of another backend with the
  // same id is not picked up.
  auto org = ent_client.For<ent::TrackedOrganization>()
                 .Query()
                 .Where(to::Backend.EQ(std::string(kCESAR2Backend)), to::BackendID.EQ(std::string(org_id)))
                 .Only(ctx);
  if (!org) {
    return core::Fail(org.error());
  }
  return org->IsActiveMarket;
}

}  // namespace korvane::sync
