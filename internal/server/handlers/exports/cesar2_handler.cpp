/*
 * Answers the CESAR2 export requests from the node store and the fibre-area storage. ListNodes and
 * ListConnectivity both run listNodes and differ only in the NodeListing they pass. The paged
 * answers follow one path: conditional check, query, organisation names, then an envelope whose
 * metadata comes from pageMeta. StreamAreas skips all of that and hands a callback to
 * streamedExport. The organisation-name cache is shared by the requests, and Ensure is called
 * before names are read from it.
 */
#include "internal/server/handlers/exports/cesar2_handler.hpp"

#include <functional>

#include "internal/core/json_writer.hpp"
#include "internal/logging/logging.hpp"
#include "internal/models/envelope.hpp"
#include "internal/server/handlers/exports/cesar2_records.hpp"
#include "internal/server/handlers/exports/export_stream.hpp"
#include "internal/server/handlers/respond.hpp"
#include "internal/server/handlers/respond_envelope.hpp"
#include "pkg/korvaneclient/json.hpp"

namespace korvane::handlers {
namespace {

constexpr std::string_view kBackendCESAR2 = "cesar2";
constexpr std::string_view kConnectionNodeType = "connection";

// Rounds the page count up: 101 rows at 50 a page give 2 full pages plus 1 for the remainder, so
// 3. An empty result still reports one page. page_size must not be zero, since it is the divisor.
models::Meta pageMeta(std::int64_t total, const BulkPage& page) {
  const std::int64_t pages = total / page.page_size + (total % page.page_size != 0 ? 1 : 0);
  return models::Meta{.Total = total,
                      .Page = page.page,
                      .PageSize = page.page_size,
                      .TotalPages = pages < 1 ? 1 : pages,
                      .Backend = std::string(kBackendCESAR2)};
}

}  // namespace

// What tells the node listing and the connectivity listing apart.
struct CESAR2Handler::NodeListing {
  std::string_view node_type;  // empty: every type
  bool provider_filter;        // whether `provider` is read
  // The *_log texts go to the log together with the error; the *_message texts are what the client
  // sees, without the error's detail.
  std::string_view count_log, count_message;
  std::string_view query_log, query_message;
  // Writes one node as its client record.
  std::function<void(core::JSONWriter&, const storage::CachedNodeExportRow&, std::string)> write;
};

// The name loader captures `this` and reads nodes_, which is declared before orgNames_ and so is
// constructed first. Because of that pointer, a copied or moved handler would still load names
// through the old object.
CESAR2Handler::CESAR2Handler(pool::Pool& db, storage::Storage& store, logging::PlainLogger log)
    : nodes_(db),
      store_(store),
      orgNames_([this](const core::Context& ctx) { return nodes_.ListOrgNames(ctx); }),
      log_(std::move(log)) {}

Response CESAR2Handler::ListNodes(Request& r) {
  // Built on the first call and then shared by concurrent requests, so it has to stay read-only.
  // The empty node_type lists nodes of every type.
  static const NodeListing listing{
      .node_type = "",
      .provider_filter = true,
      .count_log = "Failed to count CESAR2 nodes",
      .count_message = "failed to count nodes",
      .query_log = "Failed to query CESAR2 nodes",
      .query_message = "failed to query nodes",
      .write = [](core::JSONWriter& w, const storage::CachedNodeExportRow& n,
                  std::string name) { korvaneclient::WriteJSON(w, cachedNodeToSDK(n, std::move(name))); },
  };
  return listNodes(r, listing);
}

Response CESAR2Handler::ListConnectivity(Request& r) {
  // With provider_filter off, a `provider` parameter in the request is ignored rather than
  // refused.
  static const NodeListing listing{
      .node_type = kConnectionNodeType,
      .provider_filter = false,
      .count_log = "Failed to count CESAR2 connectivity",
      .count_message = "failed to count connectivity",
      .query_log = "Failed to query CESAR2 connectivity",
      .query_message = "failed to query connectivity",
      .write = [](core::JSONWriter& w, const storage::CachedNodeExportRow& n,
                  std::string name) { korvaneclient::WriteJSON(w, connectionNodeToSDK(n, std::move(name))); },
  };
  return listNodes(r, listing);
}

Response CESAR2Handler::listNodes(Request& r, const NodeListing& listing) {
  Response w;
  const std::string org_id(r.Query("org_id"));
  const BulkPage page = parseBulkPagination(r);

  // A failed lookup only skips the conditional answer.
  if (auto newest = nodes_.MaxNodesSyncedAt(r.ctx, org_id, listing.node_type);
      newest && checkNotModified(w, r, *newest)) {
    return w;
  }

  storage::CachedNodeFilter filter;
  filter.OrgID = org_id;
  filter.NodeType = listing.node_type;
  if (listing.provider_filter && !r.Query("provider").empty()) {
    // The names must be loaded before they can be matched; IDsMatchingName turns the supplier text
    // into the organisation ids the query filters on.
    orgNames_.Ensure(r.ctx);
    auto ids = orgNames_.IDsMatchingName(r.Query("provider"));
    // No supplier matches, so the request ends here with an empty array, total 0 and one page, and
    // neither the count nor the list query runs.
    if (ids.empty()) {
      const models::Meta meta = pageMeta(0, page);
      respondEnvelope(
          w, [](core::JSONWriter& out) { out.BeginArray().EndArray(); }, &meta);
      return w;
    }
    filter.OrgIDs = std::move(ids);
  }

  // Counted with the same filter as the rows but without the page window, so the metadata
  // describes the whole listing and not just this page.
  auto total = nodes_.CountNodes(r.ctx, filter);
  if (!total) {
    logging::WithField("error", total.error()).Error(listing.count_log);
    respondError(w, 500, listing.count_message);
    return w;
  }
  const storage::PageWindow window{.limit = page.page_size,
                                   .offset = storage::SaturatingPageOffset(page.page, page.page_size)};
  auto rows = nodes_.ListNodes(r.ctx, filter, window);
  if (!rows) {
    logging::WithField("error", rows.error()).Error(listing.query_log);
    respondError(w, 500, listing.query_message);
    return w;
  }

  // Needed here as well, because a request without a provider filter has not passed the earlier
  // Ensure.
  orgNames_.Ensure(r.ctx);
  const models::Meta meta = pageMeta(*total, page);
  respondEnvelope(
      w,
      [&](core::JSONWriter& out) {
        out.BeginArray();
        for (const auto& node : *rows) {
          listing.write(out, node, orgNames_.Resolve(node.OrgBackendID));
        }
        out.EndArray();
      },
      &meta);
  return w;
}

Response CESAR2Handler::ListAreas(Request& r) {
  Response w;
  const std::string org_id(r.Query("org_id"));
  const BulkPage page = parseBulkPagination(r);

  // As in listNodes, a failed lookup falls through to the full answer.
  if (auto newest = store_.MaxFiberAreaSyncedAt(r.ctx, kBackendCESAR2, org_id);
      newest && checkNotModified(w, r, *newest)) {
    return w;
  }

  storage::FiberAreaListQuery list;
  // Provider is the backend name here, not a supplier; the supplier's display name is resolved per
  // row further down.
  list.Provider = kBackendCESAR2;
  list.OrgID = org_id;
  list.Page = page.page;
  list.PageSize = page.page_size;
  auto areas = store_.ListFiberAreas(r.ctx, list);
  if (!areas) {
    logging::WithField("error", areas.error()).Error("Failed to query CESAR2 areas from fiber_areas");
    respondError(w, 500, "failed to query areas");
    return w;
  }

  orgNames_.Ensure(r.ctx);
  const models::Meta meta = pageMeta(areas->Total, page);
  respondEnvelope(
      w,
      [&](core::JSONWriter& out) {
        out.BeginArray();
        for (const auto& row : areas->Areas) {
          // An area names its organisation only in its properties. Without org_unit_id the cache
          // is asked for the empty id, and the area is still listed.
          const std::string provider = orgNames_.Resolve(row.Properties.String("org_unit_id").value_or(""));
          korvaneclient::WriteJSON(out, cesar2AreaToSDK(row, provider));
        }
        out.EndArray();
      },
      &meta);
  return w;
}

Response CESAR2Handler::StreamAreas(Request& r) {
  // The callback runs after this method has returned, so it owns a copy of org_id instead of
  // referring to the request. The storage is held by pointer and log_ by reference, so the handler
  // and the storage must outlive the stream.
  storage::Storage* store = &store_;
  return streamedExport(
      r.ctx, log_, {.perf = "stream-cesar2-areas", .error = "CESAR2 areas"},
      [store, org_id = std::string(r.Query("org_id"))](const core::Context& ctx, const storage::ByteSink& sink) {
        return store->StreamCESAR2Areas(ctx, org_id, sink);
      });
}

}  // namespace korvane::handlers
