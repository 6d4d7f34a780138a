// Building and reading the graph: interning station ids, storing nodes and links,
// and the listings the network endpoints read.

#include "internal/graph/graph.hpp"

#include <cmath>
#include <utility>

#include "internal/graph/haversine.hpp"

namespace korvane::graph {
Graph New() { return Graph(); }

// Appends to all four per-station arrays together, so one index fits each of them. A new id starts
// with no flags: it can carry links, but becomes a node only through AddNode.
Graph::Index Graph::intern(std::string_view station_id) {
  if (auto it = index_.find(station_id); it != index_.end()) {
    return it->second;
  }
  const auto index = static_cast<Index>(ids_.size());
  index_.emplace(std::string(station_id), index);
  ids_.emplace_back(station_id);
  nodes_.emplace_back();
  flags_.push_back(0);
  candidate_pos_.push_back(-1);
  // The adjacency has a row per station index.
  invalidateAdjacency();
  return index;
}

// Gives -1 both for an unknown id and for one known only from links. The wider signed type holds
// every Index besides that marker.
std::int64_t Graph::nodeIndex(std::string_view station_id) const {
  auto it = index_.find(station_id);
  if (it == index_.end() || (flags_[it->second] & kIsNode) == 0) {
    return -1;
  }
  return it->second;
}

// Reads the position from nodes_, so the node must be stored there first.
void Graph::setCandidate(Index index, bool candidate) {
  const std::int32_t pos = candidate_pos_[index];
  if (candidate) {
    const Node& n = nodes_[index];
    const Candidate c{n.Lat, n.Lon, std::cos(degToRad(n.Lat)), index, validLatitude(n.Lat)};
    if (pos >= 0) {
      candidates_[static_cast<std::size_t>(pos)] = c;
    } else {
      candidate_pos_[index] = static_cast<std::int32_t>(candidates_.size());
      candidates_.push_back(c);
    }
    return;
  }
  if (pos >= 0) {
    // Order does not matter to the scan: move the last one into the gap.
    candidates_[static_cast<std::size_t>(pos)] = candidates_.back();
    // With A, B, C listed, removing A puts C in slot 0 and records that here. If the removed
    // station is itself the last, this writes its old position back, so the -1 has to be set
    // afterwards.
    candidate_pos_[candidates_.back().index] = pos;
    candidates_.pop_back();
    candidate_pos_[index] = -1;
  }
}

void Graph::AddNode(Node node) {
  const Index index = intern(node.StationID);
  if ((flags_[index] & kIsNode) == 0) {
    ++node_count_;
  }
  // Assigned rather than or-ed, so replacing a node with one lacking presence clears kPresence.
  flags_[index] = kIsNode | (node.HasPresence ? kPresence : 0);
  // A presence station at exactly (0, 0) stays out of the distance scan but keeps its flag, so
  // path searches can still end there.
  const bool candidate = node.HasPresence && !(node.Lat == 0 && node.Lon == 0);
  nodes_[index] = std::move(node);
  setCandidate(index, candidate);
}

void Graph::AddEdge(std::string_view a, std::string_view b, Edge edge) {
  const Index ia = intern(a);
  const Index ib = intern(b);
  const std::uint64_t key = pairKey(ia, ib);
  // Needed for a replaced link too, because the adjacency holds its own copy of the monthly
  // charge.
  invalidateAdjacency();
  if (auto it = link_of_pair_.find(key); it != link_of_pair_.end()) {
    // A replacement keeps its link number, and with it its place among each end's neighbours.
    const Index link = it->second;
    mrc_[link] = edge.MRC;
    nrc_[link] = edge.NRC;
    km_[link] = edge.Km;
    links_[link] = std::move(edge);
    return;
  }
  // The three cost arrays, links_ and link_ends_ grow by one entry each, so this number indexes
  // them all.
  const auto link = static_cast<Index>(links_.size());
  link_of_pair_.emplace(key, link);
  if (ia != ib) {
    ++edge_count_;
  }
  mrc_.push_back(edge.MRC);
  nrc_.push_back(edge.NRC);
  km_.push_back(edge.Km);
  links_.push_back(std::move(edge));
  link_ends_.emplace_back(ia, ib);
}

// The mutex cannot be moved, so each object keeps its own. The source is marked not ready because
// its arrays have been moved out.
Graph::LazyAdjacency::LazyAdjacency(LazyAdjacency&& other) noexcept
    : ready(other.ready.load()), built(std::move(other.built)) {
  other.ready = false;
}

Graph::LazyAdjacency& Graph::LazyAdjacency::operator=(LazyAdjacency&& other) noexcept {
  if (this != &other) {
    built = std::move(other.built);
    ready = other.ready.load();
    other.ready = false;
  }
  return *this;
}

// Relaxed order is enough, as changes never run alongside readers.
void Graph::invalidateAdjacency() { adjacency_.ready.store(false, std::memory_order_relaxed); }

const Graph::Adjacency& Graph::adjacency() const {
  // Acquire pairs with the release store at the end of the build: a thread that sees true also
  // sees the finished arrays.
  if (adjacency_.ready.load(std::memory_order_acquire)) {
    return adjacency_.built;
  }
  std::lock_guard lock(adjacency_.mu);
  // Another thread may have finished the build while this one waited for the lock.
  if (adjacency_.ready.load(std::memory_order_relaxed)) {
    return adjacency_.built;
  }
  // A counting sort of the link ends by station. Taking the links in the order they
  // were added keeps each station's neighbours in that order, so ties between equal
  // paths fall as they always did.
  Adjacency& a = adjacency_.built;
  const std::size_t stations = ids_.size();
  a.offsets.assign(stations + 1, 0);
  for (const auto& [x, y] : link_ends_) {
    // Counting one place up makes the running sum yield start positions. Links 0-1 and 1-2 over
    // three stations count as 0, 1, 2, 1 and sum to 0, 1, 3, 4, so station 1 owns slots 1 and 2.
    ++a.offsets[x + 1];
    if (x != y) {
      ++a.offsets[y + 1];
    }
  }
  for (std::size_t i = 0; i < stations; ++i) {
    a.offsets[i + 1] += a.offsets[i];
  }
  const Index slots = a.offsets[stations];
  a.to.resize(slots);
  a.link.resize(slots);
  a.mrc.resize(slots);
  // Each station's next free slot, in a copy because placing entries advances it while offsets
  // must keep the starts.
  std::vector<Index> next(a.offsets.begin(), a.offsets.end() - 1);
  const auto place = [&](Index from, Index to, Index link) {
    const Index k = next[from]++;
    a.to[k] = to;
    a.link[k] = link;
    a.mrc[k] = mrc_[link];
  };
  for (Index link = 0; link < link_ends_.size(); ++link) {
    const auto [x, y] = link_ends_[link];
    place(x, y, link);
    if (x != y) {
      place(y, x, link);
    }
  }
  adjacency_.ready.store(true, std::memory_order_release);
  return a;
}

const Node* Graph::GetNode(std::string_view station_id) const {
  const std::int64_t index = nodeIndex(station_id);
  return index < 0 ? nullptr : &nodes_[static_cast<Index>(index)];
}

std::vector<const Node*> Graph::AllNodes() const {
  std::vector<const Node*> out;
  out.reserve(node_count_);
  for (Index i = 0; i < nodes_.size(); ++i) {
    // Ids known only from links have a blank entry in nodes_, which must not be listed.
    if ((flags_[i] & kIsNode) != 0) {
      out.push_back(&nodes_[i]);
    }
  }
  return out;
}

std::vector<ExportedEdge> Graph::AllEdges() const {
  std::vector<ExportedEdge> out;
  out.reserve(edge_count_);
  for (Index link = 0; link < links_.size(); ++link) {
    // Copies the ends, so the swap below leaves link_ends_ as it was.
    auto [a, b] = link_ends_[link];
    if (a == b) {
      continue;
    }
    if (ids_[b] < ids_[a]) {
      std::swap(a, b);
    }
    const Edge& e = links_[link];
    out.push_back({.SourceStation = ids_[a],
                   .TargetStation = ids_[b],
                   .Km = e.Km,
                   .MRC = e.MRC,
                   .NRC = e.NRC,
                   .EdgeType = e.EdgeType,
                   .Comment = e.Comment,
                   .IsRented = e.IsRented});
  }
  return out;
}

}  // namespace korvane::graph
