// One sync of one tracked organisation: the outcome bookkeeping on its row and,
// for CESAR2, the seven stages (areas, area links, nodes, node links, product
// strategy, products, finalizing).
//
// Three kinds of trouble: fatal (a write of areas, nodes or products fails: the
// sync stops at once), warned (a link or strategy write fails: logged, the sync
// goes on) and fetch errors (a CESAR2 read fails: recorded, the sync goes on and
// ends with an error listing them). NOT_FOUND answers are skipped data.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/backend/backend_error.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/ent/client.hpp"
#include "internal/logging/logging.hpp"
#include "internal/storage/storage.hpp"
#include "internal/sync/fetch_group.hpp"
#include "internal/sync/fiber_upserts.hpp"
#include "internal/sync/products.hpp"
#include "internal/sync/service.hpp"

namespace korvane::sync {
namespace {

namespace to = ent::trackedorganization;
using Tracked = ent::TrackedOrganization;

// Stage texts; the organisation manager shortens exactly these.
constexpr std::string_view kStageFetchAreas = "Fetching areas";
constexpr std::string_view kStageAreaLinks = "Syncing area links";
constexpr std::string_view kStageFetchNodes = "Fetching nodes";
constexpr std::string_view kStageNodeLinks = "Syncing node links";
constexpr std::string_view kStageStrategy = "Detecting product strategy";
constexpr std::string_view kStageProducts = "Fetching products";
constexpr std::string_view kStageFinalizing = "Finalizing";

constexpr std::string_view kStrategyAreaEmbedded = "area_embedded";
constexpr std::string_view kStrategyPerNode = "per_node";
constexpr std::string_view kStrategyUnknown = "unknown";

void reportProgress(const ProgressFunc& progress, int step, std::string_view stage) {
  if (progress) {
    progress(step, kSyncStages, stage);
  }
}

// Skipped fetches (NOT_FOUND) and fetch errors of one sync. Only the pipeline's
// own task touches it: fetch results reach it through the fetch group.
struct FetchOutcomes {
  std::string org_id;
  std::vector<std::string> skipped;
  std::vector<std::string> errors;

  void Record(std::string_view data_type, const core::Error& err) {
    if (backend::IsNotFoundError(err)) {
      skipped.emplace_back(data_type);
      logging::WithField("org_id", org_id)
          .WithField("data_type", data_type)
          .Debug("No data available (no buyer relationship)");
      return;
    }
    errors.push_back(fmt::format("{}: {}", data_type, err.Message()));
    logging::WithField("org_id", org_id).WithField("data_type", data_type).WithError(err).Warn("Failed to fetch data");
  }
};

// A CESAR2 read of one kind of an organisation's areas or nodes.
template <typename R>
using OrgFetch = core::Result<std::vector<R>> (CESAR2Client::*)(core::Context&, std::string_view);

template <typename R>
struct FetchKind {
  std::string_view dataType;
  OrgFetch<R> fetch;
};

// The parallel fetches of one stage, each filling `slot` of its result.
template <typename R, std::size_t N>
std::vector<FetchGroup::Fetch> orgFetches(CESAR2Client& client, const std::string& org_id,
                                          std::vector<R> FetchResult::*slot, const FetchKind<R> (&kinds)[N]) {
  std::vector<FetchGroup::Fetch> out;
  for (const auto& kind : kinds) {
    out.push_back({std::string(kind.dataType), [&client, org_id, slot, fetch = kind.fetch](core::Context& ctx,
                                                                                          FetchResult& r) {
                     auto got = (client.*fetch)(ctx, org_id);
                     if (got) {
                       r.*slot = std::move(*got);
                     } else {
                       r.err = std::move(got.error());
                     }
                   }});
  }
  return out;
}

constexpr FetchKind<models::Area> kAreaFetches[] = {
    {"dark_fiber_areas", &CESAR2Client::GetDarkFiberAreasByOrg},
    {"sales_areas", &CESAR2Client::GetSalesAreasByOrg},
    {"ethernet_areas", &CESAR2Client::GetEthernetAreasByOrg},
    {"wdm_areas", &CESAR2Client::GetActiveWDMAreasByOrg},
};
constexpr FetchKind<models::Node> kNodeFetches[] = {
    {"area_nodes", &CESAR2Client::GetAreaNodesByOrg},
    {"connection_nodes", &CESAR2Client::GetConnectionNodesByOrg},
    {"asset_nodes", &CESAR2Client::GetAssetNodesByOrg},
    {"meetme_nodes", &CESAR2Client::GetMeetmeNodesByOrg},
};

std::size_t productRefCount(const models::Area& a) {
  return a.DarkFiberProductsMono.size() + a.DarkFiberProductsPair.size() + a.EthernetProductsLight.size() +
         a.EthernetProductsMedium.size() + a.EthernetProductsPremium.size() + a.EthernetProductsAccessMEF.size() +
         a.ActiveWDMProducts.size();
}

bool isProductNode(const models::Node& n) { return n.Type == "meetme" || n.Type == "area"; }

std::string hubNodesJSON(const std::vector<HubNode>& hubs) {
  core::JSONWriter w;
  w.BeginArray();
  for (const auto& h : hubs) {
    w.BeginObject().Field("dp_oid", static_cast<long long>(h.dp_oid)).Field("dp_otype", static_cast<long long>(h.dp_otype)).EndObject();
  }
  w.EndArray();
  return w.Take();
}

}  // namespace

core::Status Service::syncOrganizationWithProgress(core::Context& ctx, const ent::TrackedOrganization& org,
                                                   const ProgressFunc& progress) {
  const auto started = std::chrono::steady_clock::now();
  logging::WithField("backend", org.Backend)
      .WithField("backend_id", org.BackendID)
      .WithField("name", org.Name)
      .Info("Starting organization sync");

  core::Status result = org.Backend == kCESAR2Backend
                            ? syncCESAR2Organization(ctx, org.BackendID, progress)
                            : core::Status(core::Fail(core::Errorf("unsupported backend: {}", org.Backend)));
  const std::string duration = core::FormatDuration(std::chrono::steady_clock::now() - started);

  if (!result) {
    logging::WithField("backend", org.Backend)
        .WithField("backend_id", org.BackendID)
        .WithError(result.error())
        .WithField("duration", duration)
        .Error("Organization sync failed");
    // last_synced_at stays, so the daemon takes the organisation up again.
    auto recorded =
        entClient_.For<Tracked>().UpdateOneID(org.ID).Set(to::LastSyncError, result.error().Message()).Save(ctx);
    if (!recorded) {
      logging::WithField("backend", org.Backend)
          .WithField("backend_id", org.BackendID)
          .WithError(recorded.error())
          .Warn("Failed to record sync error");
    }
    return result;
  }

  auto updated = entClient_.For<Tracked>()
                     .UpdateOneID(org.ID)
                     .Set(to::LastSyncedAt, ent::SystemNow())
                     .Clear(to::LastSyncError)
                     .Save(ctx);
  if (!updated) {
    logging::WithField("backend", org.Backend)
        .WithField("backend_id", org.BackendID)
        .WithError(updated.error())
        .Error("Failed to update sync timestamp");
  }
  logging::WithField("backend", org.Backend)
      .WithField("backend_id", org.BackendID)
      .WithField("duration", duration)
      .Info("Organization sync completed");
  return {};
}

core::Status Service::syncCESAR2Organization(core::Context& ctx, std::string_view org_id_view,
                                             const ProgressFunc& progress) {
  const std::string org_id(org_id_view);
  const std::string backend_name(kCESAR2Backend);
  FetchOutcomes outcomes{.org_id = org_id, .skipped = {}, .errors = {}};
  std::vector<models::Area> all_areas;
  all_areas.reserve(100);
  std::vector<models::Node> all_nodes;
  all_nodes.reserve(500);

  // 1. Areas, the four kinds in parallel; each kind goes to fiber_areas as it
  // arrives. Leaving early destroys the group: its fetches are cancelled and
  // joined before the lists they would fill are gone.
  reportProgress(progress, 1, kStageFetchAreas);
  {
    FetchGroup group(ctx, orgFetches(cesar2Client_, org_id, &FetchResult::areas, kAreaFetches));
    while (auto r = group.Next()) {
      if (r->err) {
        outcomes.Record(r->dataType, *r->err);
        continue;
      }
      if (r->areas.empty()) {
        continue;
      }
      if (storage_ != nullptr) {
        auto st = storage_->BulkUpsertFiberAreas(ctx, convertAreasToFiberUpserts(backend_name, r->areas));
        if (!st) {
          return core::Fail(core::Wrapf(st.error(), "failed to sync {} to fiber_areas", r->dataType));
        }
      }
      std::move(r->areas.begin(), r->areas.end(), std::back_inserter(all_areas));
    }
  }

  // 2. Area links.
  reportProgress(progress, 2, kStageAreaLinks);
  std::size_t area_links = 0;
  if (!all_areas.empty()) {
    if (auto st = cachingDispatcher_.SyncAreaLinks(ctx, all_areas); !st) {
      logging::WithField("org_id", org_id).WithError(st.error()).Warn("Failed to sync area links");
    } else {
      for (const auto& a : all_areas) {
        area_links += a.LinkedMeetmeNodes.size() + a.LinkedAreaNodes.size() + productRefCount(a);
      }
    }
  }

  // 3. Nodes, the four kinds in parallel, each kind written as it arrives. A
  // kind whose fetch failed is not written, so its cached nodes stay.
  reportProgress(progress, 3, kStageFetchNodes);
  {
    FetchGroup group(ctx, orgFetches(cesar2Client_, org_id, &FetchResult::nodes, kNodeFetches));
    while (auto r = group.Next()) {
      if (r->err) {
        outcomes.Record(r->dataType, *r->err);
        continue;
      }
      if (r->nodes.empty()) {
        continue;
      }
      if (auto st = cachingDispatcher_.SyncNodes(ctx, backend_name, org_id, r->nodes); !st) {
        return core::Fail(core::Wrapf(st.error(), "failed to sync {}", r->dataType));
      }
      std::move(r->nodes.begin(), r->nodes.end(), std::back_inserter(all_nodes));
    }
  }

  // 4. Node links.
  reportProgress(progress, 4, kStageNodeLinks);
  std::size_t node_links = 0;
  if (!all_nodes.empty()) {
    if (auto st = cachingDispatcher_.SyncNodeNearestLinks(ctx, org_id, all_nodes); !st) {
      logging::WithField("org_id", org_id).WithError(st.error()).Warn("Failed to sync node nearest links");
    } else {
      for (const auto& n : all_nodes) {
        node_links += n.NearestANodes.size();
      }
    }
  }

  // 5. Product strategy: embedded references win over product nodes.
  reportProgress(progress, 5, kStageStrategy);
  std::size_t product_refs = 0;
  for (const auto& a : all_areas) {
    product_refs += productRefCount(a);
  }
  std::size_t product_nodes = 0;
  for (const auto& n : all_nodes) {
    product_nodes += isProductNode(n) ? 1 : 0;
  }
  const std::string_view strategy = product_refs > 0    ? kStrategyAreaEmbedded
                                    : product_nodes > 0 ? kStrategyPerNode
                                                        : kStrategyUnknown;

  // 6. Products. A failed fetch writes none of them, so the cached products
  // stay as they were; so does an empty list.
  reportProgress(progress, 6, kStageProducts);
  ProductFetch fetched;
  std::vector<HubNode> hubs;
  if (strategy == kStrategyAreaEmbedded) {
    fetched = fetchProductsByAreaLinks(ctx, cesar2Client_, all_areas);
    if (fetched.err) {
      logging::WithField("org_id", org_id).WithError(*fetched.err).Warn("Failed to fetch area-embedded products");
    }
  } else if (strategy == kStrategyPerNode) {
    auto active = isActiveMarket(ctx, entClient_, org_id);
    if (!active || !*active) {
      logging::WithField("org_id", org_id)
          .WithField("strategy", kStrategyPerNode)
          .Info("Skipping per-node product fetch (inactive market)");
    } else {
      hubs = detectHubNodes(all_nodes);
      if (!hubs.empty()) {
        logging::WithField("org_id", org_id).WithField("hubs", hubs.size()).Info("Detected phantom hub nodes");
      }
      fetched = fetchProductsAtNodes(ctx, cesar2Client_, all_nodes, hubs);
      if (fetched.err) {
        logging::WithField("org_id", org_id).WithError(*fetched.err).Warn("Failed to fetch per-node products");
      }
    }
  }
  std::size_t product_count = 0;
  if (fetched.err) {
    outcomes.Record("products", *fetched.err);
  } else if (!fetched.products.empty()) {
    if (auto st = cachingDispatcher_.SyncProducts(ctx, backend_name, org_id, fetched.products); !st) {
      return core::Fail(core::Wrap(st.error(), "failed to sync products"));
    }
    product_count = fetched.products.size();
  }

  // 7. Finalizing.
  reportProgress(progress, 7, kStageFinalizing);
  {
    auto line = logging::WithField("org_id", org_id)
                    .WithField("areas", all_areas.size())
                    .WithField("nodes", all_nodes.size())
                    .WithField("products", product_count)
                    .WithField("product_strategy", strategy);
    if (area_links > 0) {
      line.WithField("area_links", logging::ToFieldValue(area_links));
    }
    if (node_links > 0) {
      line.WithField("node_links", logging::ToFieldValue(node_links));
    }
    if (!outcomes.skipped.empty()) {
      line.WithField("skipped", fmt::format("{}", fmt::join(outcomes.skipped, ", ")));
    }
    if (!outcomes.errors.empty()) {
      line.WithField("errors", fmt::format("{}", fmt::join(outcomes.errors, "; ")));
    }
    line.Info("CESAR2 organization data synced");
  }
  // An "unknown" strategy and an empty hub list leave what is stored.
  if (strategy != kStrategyUnknown || !hubs.empty()) {
    auto update = entClient_.For<Tracked>().Update();
    update.Where(to::Backend.EQ(backend_name), to::BackendID.EQ(org_id))
        .Set(to::ProductStrategy, std::string(strategy));
    if (!hubs.empty()) {
      update.Set(to::HubNodeOverrides, models::RawJSON{hubNodesJSON(hubs)});
    }
    if (auto saved = update.Save(ctx); !saved) {
      logging::WithField("org_id", org_id).WithError(saved.error()).Warn("Failed to persist product strategy");
    }
  }
  if (!outcomes.errors.empty()) {
    return core::Fail(core::Errorf("sync completed with {} fetch error(s) for org {}: {}", outcomes.errors.size(),
                                   org_id, fmt::join(outcomes.errors, "; ")));
  }
  return {};
}

}  // namespace korvane::sync
