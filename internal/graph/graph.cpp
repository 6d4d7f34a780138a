// Building and reading the graph: interning station ids, storing nodes and links,
// and the listings the network endpoints read.

#include "internal/graph/graph.hpp"

#include <cmath>
#include <utility>

#include "internal/graph/haversine.hpp"

namespace korvane::graph {
namespace {

std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) {
  if (a > b) {
    std::swap(a, b);
  }
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

}  // namespace

Graph New() { return Graph(); }

Graph::Index Graph::intern(std::string_view station_id) {
  if (auto it = index_.find(station_id); it != index_.end()) {
    return it->second;
  }
  const auto index = static_cast<Index>(ids_.size());
  index_.emplace(std::string(station_id), index);
  ids_.emplace_back(station_id);
  nodes_.emplace_back();
  is_node_.push_back(false);
  sites_.emplace_back();
  adj_.emplace_back();
  return index;
}

std::int64_t Graph::nodeIndex(std::string_view station_id) const {
  auto it = index_.find(station_id);
  if (it == index_.end() || !is_node_[it->second]) {
    return -1;
  }
  return it->second;
}

void Graph::AddNode(Node node) {
  const Index index = intern(node.StationID);
  if (!is_node_[index]) {
    is_node_[index] = true;
    ++node_count_;
  }
  Site& site = sites_[index];
  site.candidate = node.HasPresence && !(node.Lat == 0 && node.Lon == 0);
  site.lat = node.Lat;
  site.lon = node.Lon;
  site.cos_lat = std::cos(degToRad(node.Lat));
  nodes_[index] = std::move(node);
}

void Graph::AddEdge(std::string_view a, std::string_view b, Edge edge) {
  const Index ia = intern(a);
  const Index ib = intern(b);
  const std::uint64_t key = pairKey(ia, ib);
  if (auto it = link_of_pair_.find(key); it != link_of_pair_.end()) {
    const Index link = it->second;
    mrc_[link] = edge.MRC;
    nrc_[link] = edge.NRC;
    km_[link] = edge.Km;
    links_[link] = std::move(edge);
    return;
  }
  const auto link = static_cast<Index>(links_.size());
  link_of_pair_.emplace(key, link);
  mrc_.push_back(edge.MRC);
  nrc_.push_back(edge.NRC);
  km_.push_back(edge.Km);
  links_.push_back(std::move(edge));
  link_ends_.emplace_back(ia, ib);
  adj_[ia].push_back({ib, link});
  if (ia != ib) {
    adj_[ib].push_back({ia, link});
    ++edge_count_;
  }
}

const Node* Graph::GetNode(std::string_view station_id) const {
  const std::int64_t index = nodeIndex(station_id);
  return index < 0 ? nullptr : &nodes_[static_cast<Index>(index)];
}

std::vector<const Node*> Graph::AllNodes() const {
  std::vector<const Node*> out;
  out.reserve(node_count_);
  for (Index i = 0; i < nodes_.size(); ++i) {
    if (is_node_[i]) {
      out.push_back(&nodes_[i]);
    }
  }
  return out;
}

std::vector<ExportedEdge> Graph::AllEdges() const {
  std::vector<ExportedEdge> out;
  out.reserve(edge_count_);
  for (Index link = 0; link < links_.size(); ++link) {
    auto [a, b] = link_ends_[link];
    if (a == b) {
      continue;
    }
    if (ids_[b] < ids_[a]) {
      std::swap(a, b);
    }
    const Edge& e = links_[link];
    out.push_back({ids_[a], ids_[b], e.Km, e.MRC, e.NRC, e.Type, e.Comment, e.IsRented});
  }
  return out;
}

}  // namespace korvane::graph
