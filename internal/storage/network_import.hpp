#pragma once
// What the sync program's imports hand to the writers of the operator's own
// network: stations and links from the network-graph file, colocation costs and
// partners from the sites file. Plain values, copied into the tables unchecked.

#include <cstdint>
#include <string>

#include "internal/storage/network_rows.hpp"

namespace korvane::storage {

// Both imports hand over the station record of network_nodes (NetworkNodeRow).
// The network import writes the graph file's fields (StationID to Lon; an empty
// ParentStationID is stored as NULL) and ignores the rest; the colocation import
// writes the six costs and the six texts after them (an absent cost and an empty
// text are stored as NULL, clearing what the station had) and ignores the rest.
// The sync program names the record after the import it fills.
using NetworkNodeImport = NetworkNodeRow;
using ColocationImport = NetworkNodeRow;

// The network import hands over the link record of network_edges
// (NetworkEdgeRow): one directed link between two stations named by station id.
// Empty EdgeType and Comment are stored as NULL.
using NetworkEdgeImport = NetworkEdgeRow;

// The number of station and link statements an import ran.
struct ImportResult {
  std::int64_t NodesUpserted = 0;
  std::int64_t EdgesUpserted = 0;
};

}  // namespace korvane::storage
