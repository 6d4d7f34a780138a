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
    out.push_back(
        {std::string(kind.dataType), [&client, org_id, slot, fetch = kind.fetch](core::Context& ctx, FetchResult& r) {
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
    w.BeginObject()
        .Field("dp_oid", static_cast<long long>(h.dp_oid))
        .Field("dp_otype", static_cast<long long>(h.dp_otype))
        .EndObject();
  }
  w.EndArray();
  return w.Take();
}

// One CESAR2 sync of one organisation, stage by stage; the stages share what
// earlier ones fetched. Lives for one call of syncCESAR2Organization.
class CESAR2OrgSync {
 public:
  // What the Service lends the run.
  struct Seams {
    CESAR2Client& client;
    CacheDispatcher& dispatcher;
    storage::Storage* storage;
    ent::Client& ent;
  };

  CESAR2OrgSync(core::Context& ctx, Seams seams, std::string_view org_id, const ProgressFunc& progress)
      : ctx_(ctx), seams_(seams), org_id_(org_id), progress_(progress) {
    outcomes_.org_id = org_id_;
    all_areas_.reserve(100);
    all_nodes_.reserve(500);
  }

  core::Status Run() {
    if (auto st = fetchAreas(); !st) {
      return st;
    }
    syncAreaLinks();
    if (auto st = fetchNodes(); !st) {
      return st;
    }
    syncNodeLinks();
    detectStrategy();
    if (auto st = syncProducts(); !st) {
      return st;
    }
    return finish();
  }

 private:
  // 1. Areas, the four kinds in parallel; each kind goes to fiber_areas as it
  // arrives. Leaving early destroys the group: its fetches are cancelled and
  // joined before the lists they would fill are gone.
  core::Status fetchAreas() {
    reportProgress(progress_, 1, kStageFetchAreas);
    FetchGroup group(ctx_, orgFetches(seams_.client, org_id_, &FetchResult::areas, kAreaFetches));
    while (auto r = group.Next()) {
      if (r->err) {
        outcomes_.Record(r->dataType, *r->err);
        continue;
      }
      if (r->areas.empty()) {
        continue;
      }
      if (seams_.storage != nullptr) {
        auto st = seams_.storage->BulkUpsertFiberAreas(ctx_, convertAreasToFiberUpserts(backend_name_, r->areas));
        if (!st) {
          return core::Fail(core::Wrapf(st.error(), "failed to sync {} to fiber_areas", r->dataType));
        }
      }
      std::move(r->areas.begin(), r->areas.end(), std::back_inserter(all_areas_));
    }
    return {};
  }

  // 2. Area links.
  void syncAreaLinks() {
    reportProgress(progress_, 2, kStageAreaLinks);
    if (all_areas_.empty()) {
      return;
    }
    if (auto st = seams_.dispatcher.SyncAreaLinks(ctx_, all_areas_); !st) {
      logging::WithField("org_id", org_id_).WithError(st.error()).Warn("Failed to sync area links");
      return;
    }
    for (const auto& a : all_areas_) {
      area_links_ += a.LinkedMeetmeNodes.size() + a.LinkedAreaNodes.size() + productRefCount(a);
    }
  }

  // 3. Nodes, the four kinds in parallel, each kind written as it arrives. A
  // kind whose fetch failed is not written, so its cached nodes stay.
  core::Status fetchNodes() {
    reportProgress(progress_, 3, kStageFetchNodes);
    FetchGroup group(ctx_, orgFetches(seams_.client, org_id_, &FetchResult::nodes, kNodeFetches));
    while (auto r = group.Next()) {
      if (r->err) {
        outcomes_.Record(r->dataType, *r->err);
        continue;
      }
      if (r->nodes.empty()) {
        continue;
      }
      if (auto st = seams_.dispatcher.SyncNodes(ctx_, backend_name_, org_id_, r->nodes); !st) {
        return core::Fail(core::Wrapf(st.error(), "failed to sync {}", r->dataType));
      }
      std::move(r->nodes.begin(), r->nodes.end(), std::back_inserter(all_nodes_));
    }
    return {};
  }

  // 4. Node links.
  void syncNodeLinks() {
    reportProgress(progress_, 4, kStageNodeLinks);
    if (all_nodes_.empty()) {
      return;
    }
    if (auto st = seams_.dispatcher.SyncNodeNearestLinks(ctx_, org_id_, all_nodes_); !st) {
      logging::WithField("org_id", org_id_).WithError(st.error()).Warn("Failed to sync node nearest links");
      return;
    }
    for (const auto& n : all_nodes_) {
      node_links_ += n.NearestANodes.size();
    }
  }

  // 5. Product strategy: embedded references win over product nodes.
  void detectStrategy() {
    reportProgress(progress_, 5, kStageStrategy);
    std::size_t product_refs = 0;
    for (const auto& a : all_areas_) {
      product_refs += productRefCount(a);
    }
    std::size_t product_nodes = 0;
    for (const auto& n : all_nodes_) {
      product_nodes += isProductNode(n) ? 1 : 0;
    }
    strategy_ = product_refs > 0 ? kStrategyAreaEmbedded : product_nodes > 0 ? kStrategyPerNode : kStrategyUnknown;
  }

  // 6. Products. A failed fetch writes none of them, so the cached products
  // stay as they were; so does an empty list.
  core::Status syncProducts() {
    reportProgress(progress_, 6, kStageProducts);
    ProductFetch fetched;
    if (strategy_ == kStrategyAreaEmbedded) {
      fetched = fetchProductsByAreaLinks(ctx_, seams_.client, all_areas_);
      if (fetched.err) {
        logging::WithField("org_id", org_id_).WithError(*fetched.err).Warn("Failed to fetch area-embedded products");
      }
    } else if (strategy_ == kStrategyPerNode) {
      auto active = isActiveMarket(ctx_, seams_.ent, org_id_);
      if (!active || !*active) {
        logging::WithField("org_id", org_id_)
            .WithField("strategy", kStrategyPerNode)
            .Info("Skipping per-node product fetch (inactive market)");
      } else {
        hubs_ = detectHubNodes(all_nodes_);
        if (!hubs_.empty()) {
          logging::WithField("org_id", org_id_).WithField("hubs", hubs_.size()).Info("Detected phantom hub nodes");
        }
        fetched = fetchProductsAtNodes(ctx_, seams_.client, all_nodes_, hubs_);
        if (fetched.err) {
          logging::WithField("org_id", org_id_).WithError(*fetched.err).Warn("Failed to fetch per-node products");
        }
      }
    }
    if (fetched.err) {
      outcomes_.Record("products", *fetched.err);
    } else if (!fetched.products.empty()) {
      if (auto st = seams_.dispatcher.SyncProducts(ctx_, backend_name_, org_id_, fetched.products); !st) {
        return core::Fail(core::Wrap(st.error(), "failed to sync products"));
      }
      product_count_ = fetched.products.size();
    }
    return {};
  }

  // 7. Finalizing.
  core::Status finish() {
    reportProgress(progress_, 7, kStageFinalizing);
    logSummary();
    persistStrategy();
    if (!outcomes_.errors.empty()) {
      return core::Fail(core::Errorf("sync completed with {} fetch error(s) for org {}: {}", outcomes_.errors.size(),
                                     org_id_, fmt::join(outcomes_.errors, "; ")));
    }
    return {};
  }

  void logSummary() const {
    auto line = logging::WithField("org_id", org_id_)
                    .WithField("areas", all_areas_.size())
                    .WithField("nodes", all_nodes_.size())
                    .WithField("products", product_count_)
                    .WithField("product_strategy", strategy_);
    if (area_links_ > 0) {
      line.WithField("area_links", logging::ToFieldValue(area_links_));
    }
    if (node_links_ > 0) {
      line.WithField("node_links", logging::ToFieldValue(node_links_));
    }
    if (!outcomes_.skipped.empty()) {
      line.WithField("skipped", fmt::format("{}", fmt::join(outcomes_.skipped, ", ")));
    }
    if (!outcomes_.errors.empty()) {
      line.WithField("errors", fmt::format("{}", fmt::join(outcomes_.errors, "; ")));
    }
    line.Info("CESAR2 organization data synced");
  }

  // An "unknown" strategy and an empty hub list leave what is stored.
  void persistStrategy() {
    if (strategy_ == kStrategyUnknown && hubs_.empty()) {
      return;
    }
    auto update = seams_.ent.For<Tracked>().Update();
    update.Where(to::Backend.EQ(backend_name_), to::BackendID.EQ(org_id_))
        .Set(to::ProductStrategy, std::string(strategy_));
    if (!hubs_.empty()) {
      update.Set(to::HubNodeOverrides, models::RawJSON{hubNodesJSON(hubs_)});
    }
    if (auto saved = update.Save(ctx_); !saved) {
      logging::WithField("org_id", org_id_).WithError(saved.error()).Warn("Failed to persist product strategy");
    }
  }

  core::Context& ctx_;
  Seams seams_;
  const std::string org_id_;
  const std::string backend_name_{kCESAR2Backend};
  const ProgressFunc& progress_;
  FetchOutcomes outcomes_;
  std::vector<models::Area> all_areas_;
  std::vector<models::Node> all_nodes_;
  std::size_t area_links_ = 0;
  std::size_t node_links_ = 0;
  std::string_view strategy_ = kStrategyUnknown;
  std::vector<HubNode> hubs_;
  std::size_t product_count_ = 0;
};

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

core::Status Service::syncCESAR2Organization(core::Context& ctx, std::string_view org_id,
                                             const ProgressFunc& progress) {
  CESAR2OrgSync run(
      ctx,
      CESAR2OrgSync::Seams{
          .client = cesar2Client_, .dispatcher = cachingDispatcher_, .storage = storage_, .ent = entClient_},
      org_id, progress);
  return run.Run();
}

}  // namespace korvane::sync
