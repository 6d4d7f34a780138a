#pragma once
// What the sync program's imports hand to the writers of the operator's own
// network: stations and links from the network-graph file, colocation costs and
// partners from the sites file. Plain values, copied into the tables unchecked.

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::storage {

// One station. An empty ParentStationID is stored as NULL.
struct NetworkNodeImport {
  std::string StationID;
  bool HasPresence = false;
  std::string NodeType;
  std::string ParentStationID;
  double Lat = 0;  // WGS84 degrees
  double Lon = 0;
};

// One directed link between two stations named by station id. Empty EdgeType and
// Comment are stored as NULL.
struct NetworkEdgeImport {
  std::string Source;
  std::string Target;
  double Km = 0;
  double MRC = 0;
  double NRC = 0;
  std::string EdgeType;
  std::string Comment;
  bool IsRented = false;
};

// The number of station and link statements an import ran.
struct ImportResult {
  std::int64_t NodesUpserted = 0;
  std::int64_t EdgesUpserted = 0;
};

// The colocation data of one station. An absent cost and an empty text are
// stored as NULL, clearing what the station had.
struct ColocationImport {
  std::string StationID;
  std::optional<double> RackNRC;
  std::optional<double> RackMRC;
  std::optional<double> TrunkNRC;
  std::optional<double> TrunkMRC;
  std::optional<double> VillaTrunkNRC;
  std::optional<double> VillaTrunkMRC;
  std::string PowerType;
  std::string PowerTier;
  std::string Provider;
  std::string TeliaInstanceID;
  std::string ColoPartner;
  std::string ColoPartnerInterest;
};

}  // namespace korvane::storage
