#pragma once
// The result of the path searches: the stations passed, in order, and what the
// links between them add up to.

#include <string>
#include <vector>

namespace korvane::graph {

struct Path {
  // Station ids from the start to the end, both included.
  std::vector<std::string> Nodes;
  // Sums over the path's links in path order, whatever cost the search used.
  double TotalKm = 0;
  double TotalMRC = 0;
  double TotalNRC = 0;
  // The non-empty link comments in path order, repeats kept.
  std::vector<std::string> QualityNotes;
};

}  // namespace korvane::graph
