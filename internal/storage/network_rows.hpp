#pragma once
// The rows the network graph is built from: the operator's stations and links
// (network_nodes, network_edges) and the access-point stations known only from
// Telia price zones. Plain values; the graph reload turns them into a Graph.
//
// NetworkNodeRow is the one record of a station: the graph holds it as its node
// (graph::Node), the network endpoints write their JSON from it, and the imports
// hand it to the writers (network_import.hpp). NetworkEdgeRow is likewise the one
// record of a link: the graph keeps it as its Edge and lists links as it
// (graph::ExportedEdge), and the network import hands it to the writer.

#include <optional>
#include <string>
#include <vector>

namespace korvane::storage {

// One row of network_nodes. Nullable text reads as empty and a missing position
// as 0; the costs stay optional, so a missing cost and a cost of 0 stay apart.
struct NetworkNodeRow {
  std::string StationID;
  // The operator has equipment here; the presence searches end at such stations.
  bool HasPresence = false;
  std::string NodeType;
  // Empty when the station has no parent.
  std::string ParentStationID;
  // WGS84 degrees; both 0 means the position is unknown.
  double Lat = 0;
  double Lon = 0;
  // Colocation charges in SEK; absent when not known, which is not the same as 0.
  std::optional<double> RackNRC;
  std::optional<double> RackMRC;
  std::optional<double> TrunkNRC;
  std::optional<double> TrunkMRC;
  std::optional<double> VillaTrunkNRC;
  std::optional<double> VillaTrunkMRC;
  std::string PowerType;
  std::string PowerTier;
  // Empty when the station is not attributed; such a station counts for every
  // provider scope.
  std::string Provider;
  std::string TeliaInstanceID;
  std::string ColoPartner;
  std::string ColoPartnerInterest;
};

// One row of network_edges with both ends as station ids. Nullable text reads as
// empty and a missing flag as false.
struct NetworkEdgeRow {
  std::string SourceStation;
  std::string TargetStation;
  double Km = 0;
  // Monthly recurring charge, SEK; the cost every transport search minimises.
  double MRC = 0;
  // One-time charge, SEK.
  double NRC = 0;
  std::string EdgeType;
  // Quality remark; empty for none.
  std::string Comment;
  bool IsRented = false;
};

// Every station and link, stations ordered by station id, links by source then
// target station id.
struct NetworkGraphRows {
  std::vector<NetworkNodeRow> Nodes;
  std::vector<NetworkEdgeRow> Edges;
};

// An access-point station named by a current TWF price zone, placed at the zone's
// centroid (0, 0 when it has none), with the zone's price category.
struct TWFDerivedANode {
  std::string StationID;
  std::string ParentStationID;
  std::string PriceCategory;
  double Lat = 0;
  double Lon = 0;
};

// The derived access-point stations ordered by station id, and the monthly price
// of the transport from such a station to its parent.
struct TWFDerivedANodes {
  std::vector<TWFDerivedANode> Nodes;
  double AOMRC = 0;
};

}  // namespace korvane::storage
