/*
 * Turns station rows into a graph and publishes it behind a shared pointer. A reload takes the
 * reload lock, loads, builds the new graph aside and only then swaps the pointer, so an early
 * return leaves the published graph untouched. The periodic thread uses the same path under a
 * context that stopping it cancels.
 */
#include "internal/server/network_graph.hpp"

#include "internal/logging/logging.hpp"

namespace korvane::server {

BuiltGraph BuildNetworkGraph(const storage::NetworkGraphRows& rows, const storage::TWFDerivedANodes* derived) {
  BuiltGraph out;
  graph::Graph& g = out.graph;
  for (const auto& row : rows.Nodes) {
    g.AddNode(row);
  }
  for (const auto& row : rows.Edges) {
    g.AddEdge(row.SourceStation, row.TargetStation, row);
  }
  if (derived == nullptr) {
    return out;
  }
  for (const auto& a : derived->Nodes) {
    // Stations added by this loop count as nodes too: a second entry with the same id is skipped,
    // and a derived station can be parent only to entries after it.
    if (g.GetNode(a.StationID) != nullptr || g.GetNode(a.ParentStationID) == nullptr) {
      continue;
    }
    g.AddNode(graph::Node{.StationID = a.StationID,
                          .HasPresence = false,
                          .NodeType = "A",
                          .ParentStationID = a.ParentStationID,
                          .Lat = a.Lat,
                          .Lon = a.Lon,
                          .Provider = "telia_twf"});
    g.AddEdge(a.StationID, a.ParentStationID,
              graph::Edge{.Km = 0, .MRC = a.PriceCategory == "B" ? 0 : derived->AOMRC, .NRC = 0, .EdgeType = "A-O"});
    ++out.twf_anodes;
  }
  return out;
}

core::Status NetworkGraph::reloadGraph() {
  return reloadGraph(core::Context::Background().WithTimeout(kReloadTimeout));
}

core::Status NetworkGraph::reloadGraph(const core::Context& ctx) {
  if (storage_ == nullptr) {
    return {};
  }
  // Waits for a reload in progress only as long as `ctx` allows.
  std::unique_lock serial(reload_mu_, std::defer_lock);
  // Slices of 50 ms let a cancelled context be noticed while waiting. The lock is tried first, so
  // an ended context alone does not refuse a free lock.
  while (!serial.try_lock_for(std::chrono::milliseconds(50))) {
    if (ctx.Done()) {
      const core::Error err =
          core::Wrap(ctx.Err().value_or(core::Error(core::kDeadlineExceeded)), "wait for the reload in progress");
      logging::WithField("error", err).Warn("Failed to reload network graph");
      return core::Fail(err);
    }
  }
  auto rows = storage_->LoadNetworkGraph(ctx);
  if (!rows) {
    logging::WithField("error", rows.error()).Warn("Failed to reload network graph");
    return core::Fail(rows.error());
  }
  if (rows->Nodes.empty()) {
    logging::Debug("Network graph reload: no nodes in database");
    return {};
  }
  auto derived = storage_->LoadTWFDerivedANodes(ctx);
  if (!derived) {
    logging::WithField("error", derived.error()).Warn("Failed to load TWF-derived A-nodes (continuing without)");
  }
  auto built = std::make_shared<BuiltGraph>(BuildNetworkGraph(*rows, derived ? &*derived : nullptr));
  // The published pointer shares ownership with the whole BuiltGraph.
  std::shared_ptr<const graph::Graph> next(built, &built->graph);
  {
    std::unique_lock lock(graphMu_);
    networkGraph_ = next;
  }
  logging::WithField("nodes", next->NodeCount())
      .WithField("edges", next->EdgeCount())
      .WithField("twf_anodes", built->twf_anodes)
      .Info("Network graph reloaded");
  return {};
}

std::shared_ptr<const graph::Graph> NetworkGraph::getGraph() const {
  std::shared_lock lock(graphMu_);
  return networkGraph_;
}

handlers::GraphProvider NetworkGraph::getGraphProvider() const {
  // The provider looks up the current graph on each call, so it follows reloads; it captures
  // `this` and must not outlive this object.
  return [this] { return getGraph(); };
}

void NetworkGraph::StartHourly(std::chrono::nanoseconds interval) {
  hourly_ = std::jthread([this, interval](std::stop_token stop) {
    std::unique_lock lock(stop_mu_);
    // The predicate is constantly false, so the wait returns false on timeout and on a stop
    // request alike; the check inside tells them apart.
    while (!stop_cv_.wait_for(lock, stop, interval, [] { return false; })) {
      if (stop.stop_requested()) {
        break;
      }
      // Released for the load, so that StopHourly can take stop_mu_ and watch its own deadline
      // meanwhile.
      lock.unlock();
      static_cast<void>(reloadGraph(hourly_ctx_.WithTimeout(kReloadTimeout)));  // its outcome is logged
      lock.lock();
    }
    hourly_done_ = true;
    stop_cv_.notify_all();
  });
}

core::Status NetworkGraph::StopHourly(const core::Context& ctx) {
  if (!hourly_.joinable()) {
    return {};
  }
  // Both signals are needed: the cancel reaches a reload in progress, the stop request wakes the
  // thread from its wait between reloads.
  hourly_ctx_.Cancel();
  hourly_.request_stop();
  {
    std::unique_lock lock(stop_mu_);
    // Short waits: the deadline and a cancellation of `ctx` are both noticed.
    while (!stop_cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return hourly_done_; })) {
      if (ctx.Done()) {
        return core::Fail(ctx.Err().value_or(core::Error(core::kDeadlineExceeded)));
      }
    }
  }
  // The task has set hourly_done_ as its last step, so this join is short; afterwards a repeated
  // call returns early.
  hourly_.join();
  return {};
}

void NetworkGraph::StopHourly() {
  if (hourly_.joinable()) {
    hourly_ctx_.Cancel();
    hourly_.request_stop();
    stop_cv_.notify_all();
    hourly_.join();
  }
}

}  // namespace korvane::server
