#pragma once
// A station of the operator's network as the in-memory graph holds it: identity,
// presence (the target of the presence searches), position and colocation prices.
// Not the API's node record; this one never leaves the process as it is.

#include <optional>
#include <string>

namespace korvane::graph {

struct Node {
  std::string StationID;
  // The operator has equipment here; the presence searches end at such stations.
  bool HasPresence = false;
  std::string NodeType;
  std::string ParentID;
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

}  // namespace korvane::graph
