#pragma once
// A priced link between two stations, and the form in which the network export
// lists each link once. Links are undirected: the graph keeps one value for both
// directions.

#include <string>

namespace korvane::core {
class JSONWriter;
}

namespace korvane::graph {

struct Edge {
  double Km = 0;
  // Monthly recurring charge, SEK; the cost every transport search minimises.
  double MRC = 0;
  // One-time charge, SEK.
  double NRC = 0;
  std::string Type;
  // Quality remark; empty for none.
  std::string Comment;
  bool IsRented = false;
};

// One undirected link as AllEdges lists it: Source sorts before Target byte-wise.
struct ExportedEdge {
  std::string Source;
  std::string Target;
  double Km = 0;
  double MRC = 0;
  double NRC = 0;
  std::string Type;
  std::string Comment;
  bool IsRented = false;
};

// Writes the link as one JSON object: "source", "target", "km", "mrc", "nrc",
// "type", "comment" (left out when empty), "is_rented".
void WriteJSON(core::JSONWriter& out, const ExportedEdge& edge);

}  // namespace korvane::graph
