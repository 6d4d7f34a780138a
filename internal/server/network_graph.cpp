#include "internal/server/network_graph.hpp"

#include "internal/logging/logging.hpp"

namespace korvane::server {

BuiltGraph BuildNetworkGraph(const storage::NetworkGraphRows& rows, const storage::TWFDerivedANodes* derived) {
  BuiltGraph out;
  graph::Graph& g = out.graph;
  for (const auto& row : rows.Nodes) {
    g.AddNode(graph::Node{
        .StationID = row.StationID,
        .HasPresence = row.HasPresence,
        .NodeType = row.NodeType,
        .ParentID = row.ParentStationID,
        .Lat = row.Lat,
        .Lon = row.Lon,
        .RackNRC = row.RackNRC,
        .RackMRC = row.RackMRC,
        .TrunkNRC = row.TrunkNRC,
        .TrunkMRC = row.TrunkMRC,
        .VillaTrunkNRC = row.VillaTrunkNRC,
        .VillaTrunkMRC = row.VillaTrunkMRC,
        .PowerType = row.PowerType,
        .PowerTier = row.PowerTier,
        .Provider = row.Provider,
        .TeliaInstanceID = row.TeliaInstanceID,
        .ColoPartner = row.ColoPartner,
        .ColoPartnerInterest = row.ColoPartnerInterest,
    });
  }
  for (const auto& row : rows.Edges) {
    g.AddEdge(row.SourceStation, row.TargetStation,
              graph::Edge{.Km = row.Km,
                          .MRC = row.MRC,
                          .NRC = row.NRC,
                          .Type = row.EdgeType,
                          .Comment = row.Comment,
                          .IsRented = row.IsRented});
  }
  if (derived == nullptr) {
    return out;
  }
  for (const auto& a : derived->Nodes) {
    if (g.GetNode(a.StationID) != nullptr || g.GetNode(a.ParentStationID) == nullptr) {
      continue;
    }
    g.AddNode(graph::Node{.StationID = a.StationID,
                          .HasPresence = false,
                          .NodeType = "A",
                          .ParentID = a.ParentStationID,
                          .Lat = a.Lat,
                          .Lon = a.Lon,
                          .Provider = "telia_twf"});
    g.AddEdge(a.StationID, a.ParentStationID,
              graph::Edge{.Km = 0, .MRC = a.PriceCategory == "B" ? 0 : derived->AOMRC, .NRC = 0, .Type = "A-O"});
    ++out.twf_anodes;
  }
  return out;
}

core::Status NetworkGraph::reloadGraph() {
  if (storage_ == nullptr) {
    return {};
  }
  std::lock_guard serial(reload_mu_);
  const core::Context ctx = core::Context::Background();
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
  return [this] { return getGraph(); };
}

void NetworkGraph::StartHourly(std::chrono::nanoseconds interval) {
  hourly_ = std::jthread([this, interval](std::stop_token stop) {
    std::unique_lock lock(stop_mu_);
    while (!stop_cv_.wait_for(lock, stop, interval, [] { return false; })) {
      if (stop.stop_requested()) {
        return;
      }
      lock.unlock();
      static_cast<void>(reloadGraph());  // its outcome is logged
      lock.lock();
    }
  });
}

void NetworkGraph::StopHourly() {
  if (hourly_.joinable()) {
    hourly_.request_stop();
    stop_cv_.notify_all();
    hourly_.join();
  }
}

}  // namespace korvane::server
