#pragma once
// The network and catchment endpoints: the operator's stations and links as the
// server's in-memory graph holds them, the resolution of a point to its TWF zone and
// the transport to it, the catchment of one station (paged) or of all of them, a
// reload of the graph on demand and the stream of every TWF zone.
//
// Each request takes the graph once from the provider and reads that snapshot
// without a lock: a published graph never changes, a reload swaps in a new one. The
// handler holds no state of its own and serves any number of requests at once.

#include <cstdint>
#include <functional>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/server/handlers/graph_provider.hpp"
#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::handlers {

// Loads the graph anew and publishes it; an error when the load failed (the graph
// in use then stays). Blocks on the database.
using ReloadFunc = std::function<core::Status()>;

class NetworkHandler {
 public:
  // `store` is borrowed and may be null (then every endpoint that needs it answers
  // 503); an empty `graph_fn` is a server that never has a graph.
  NetworkHandler(GraphProvider graph_fn, storage::Storage* store) : graphFn_(std::move(graph_fn)), store_(store) {}

  void SetReloadFunc(ReloadFunc fn) { reloadFn_ = std::move(fn); }

  // GET /api/v1/network/nodes
  Response ListNodes(Request& r);
  // GET /api/v1/network/edges: each link once, from the end whose id sorts first.
  Response ListEdges(Request& r);
  // POST /api/v1/network/resolve
  Response Resolve(Request& r);
  // GET /api/v1/network/nodes/{station_id}/catchment
  Response HandleNodeCatchment(Request& r);
  // GET /api/v1/network/catchments
  Response HandleAllCatchments(Request& r);
  // POST /api/v1/admin/network/reload: runs the reload on the request's task.
  Response ReloadGraph(Request& r);
  // GET /api/v1/network/twf-zones: streamed; a failure after the status went out
  // cuts the transfer.
  Response StreamTWFZones(Request& r);

 private:
  std::shared_ptr<const graph::Graph> currentGraph() const { return graphFn_ ? graphFn_() : nullptr; }

  GraphProvider graphFn_;
  storage::Storage* store_;
  ReloadFunc reloadFn_;
};

// The query parameter `name` read as a decimal integer; `fallback` when it is absent
// or not an integer.
std::int64_t parseIntParam(const Request& r, std::string_view name, std::int64_t fallback);

}  // namespace korvane::handlers
