#pragma once
// A priced link between two stations, and the form in which the network export
// lists each link once: both are the link record of network_edges, as the graph
// reload reads it (storage::NetworkEdgeRow). Links are undirected: the graph keeps
// one value for both directions.

#include "internal/storage/network_rows.hpp"

namespace korvane::core {
class JSONWriter;
}

namespace korvane::graph {

// A link as the graph holds it. The ends are the station ids AddEdge is given; the
// record's own SourceStation and TargetStation are kept as they come and not read.
using Edge = storage::NetworkEdgeRow;

// One undirected link as AllEdges lists it: SourceStation sorts before
// TargetStation byte-wise.
using ExportedEdge = storage::NetworkEdgeRow;

// Writes the link as one JSON object: "source", "target", "km", "mrc", "nrc",
// "type", "comment" (left out when empty), "is_rented".
void WriteJSON(core::JSONWriter& out, const ExportedEdge& edge);

}  // namespace korvane::graph
