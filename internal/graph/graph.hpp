#pragma once
// The operator's station network held in memory, with the three transport searches
// the availability engine and the network endpoints price with.
//
// A Graph is filled by one builder (AddNode, AddEdge, in any order) and then only
// read: the server publishes it as std::shared_ptr<const Graph> and replaces it whole
// on reload. Any number of threads may search one graph at once; the non-const
// members must not run while anyone reads. The one state the const members keep is
// the links laid out station by station for the path searches, built once by the
// first search after the last change (under a lock, which later searches pass
// without taking).
//
// Station ids are interned to dense indices as they are added, so the searches run
// over arrays; the API speaks station ids. An id may have links without ever being
// added as a node: it is then a plain transit point, never a target, and GetNode does
// not find it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/graph/edge.hpp"
#include "internal/graph/node.hpp"
#include "internal/graph/path.hpp"

namespace korvane::graph {

// What a path search weighs each link by. Any value other than kCostNRC and kCostKm
// means the monthly charge; every transport search of the system passes kCostMRC.
inline constexpr int kCostMRC = 0;
inline constexpr int kCostNRC = 1;
inline constexpr int kCostKm = 2;

// The answer of the nearest-station searches: no node and 0 when none qualifies.
// `node` points into the graph and lives as long as it does.
struct NearestStation {
  const Node* node = nullptr;
  double distance_km = 0;
};

class Graph {
 public:
  Graph() = default;
  Graph(Graph&&) noexcept = default;
  Graph& operator=(Graph&&) noexcept = default;
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Stores the node under its StationID, replacing an earlier node of that id; the
  // id's links stay.
  void AddNode(Node node);
  // Stores the link under both (a, b) and (b, a). A later link between the same two
  // ids, in either direction, replaces the earlier one. Neither id has to be a node.
  // `a` and `b` must not view the station ids of the record moved in as `edge`: the
  // move empties them before they are read.
  void AddEdge(std::string_view a, std::string_view b, Edge edge);

  // The node with that station id, or nullptr. Valid as long as the graph is.
  const Node* GetNode(std::string_view station_id) const;
  // Every node, in no defined order.
  std::vector<const Node*> AllNodes() const;
  // Every link once, from the end whose id sorts first byte-wise; self-links are not
  // listed. No defined order.
  std::vector<ExportedEdge> AllEdges() const;
  std::size_t NodeCount() const { return node_count_; }
  // Links counted once, self-links not counted.
  std::size_t EdgeCount() const { return edge_count_; }

  // The cheapest path from `start` to `end` by the cost `mode` picks. Errors:
  // "node %q not in graph" (the start is checked first), "no path from %q to %q".
  // Among paths of equal cost any one may come back.
  [[nodiscard]] core::Result<Path> ShortestPath(std::string_view start, std::string_view end, int mode) const;
  // The cheapest path from `start` to the presence station cheapest to reach; a
  // start with presence gives the path of itself alone. Errors: "node %q not in
  // graph", "no presence node reachable from %q".
  [[nodiscard]] core::Result<Path> CheapestPathToPresence(std::string_view start, int mode) const;

  // The presence station nearest to (lat, lon) by great-circle distance, skipping
  // stations at exactly (0, 0). Among equally near stations any one may come back.
  NearestStation NearestPresenceNode(double lat, double lon) const;
  // The same, admitting only stations whose Provider is empty or in `providers`; an
  // empty list admits every presence station.
  NearestStation NearestPresenceNodeScoped(std::span<const std::string> providers, double lat, double lon) const;

 private:
  using Index = std::uint32_t;

  // Every station's links in one run of arrays (compressed sparse rows): station i's
  // neighbours are to[offsets[i]] .. to[offsets[i + 1] - 1], each with its link and
  // that link's monthly charge, in the order the links were first added. A search
  // settling a station then reads a few adjacent entries rather than a list
  // allocated on its own somewhere in the heap, and the monthly charge, which every
  // transport search weighs by, sits beside the neighbour it leads to.
  struct Adjacency {
    std::vector<Index> offsets;
    std::vector<Index> to;
    std::vector<Index> link;  // into links_, nrc_ and km_
    std::vector<double> mrc;
  };
  // The adjacency of the current links, built on first use. Moving it (only ever
  // while nobody reads) moves what was built.
  struct LazyAdjacency {
    LazyAdjacency() = default;
    LazyAdjacency(LazyAdjacency&& other) noexcept;
    LazyAdjacency& operator=(LazyAdjacency&& other) noexcept;
    // Guards the building of `built`; `ready` says it is done and is read without it.
    std::mutex mu;
    std::atomic<bool> ready{false};
    Adjacency built;
  };
  // A station with presence and a position: what the nearest-station scan reads,
  // kept apart from the large Node records.
  struct Candidate {
    double lat;
    double lon;
    double cos_lat;  // of lat, for the haversine
    Index index;
    bool valid_lat;  // lat within [-90, 90], where the scan's latitude bound holds
  };
  enum Flag : std::uint8_t { kIsNode = 1, kPresence = 2 };
  // Transparent hashing so lookups by string_view need no temporary string.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  // The best costs and predecessors of one path search (defined with the searches).
  struct SearchState;

  // The key of the link between two stations, the same in both directions.
  static std::uint64_t pairKey(Index a, Index b) {
    return a < b ? (static_cast<std::uint64_t>(a) << 32) | b : (static_cast<std::uint64_t>(b) << 32) | a;
  }
  Index intern(std::string_view station_id);
  // The index of an id that was added as a node, or -1.
  std::int64_t nodeIndex(std::string_view station_id) const;
  void setCandidate(Index index, bool candidate);
  // Cheapest-first search from `start` that stops at the first settled station
  // `is_target` accepts; that station's index, or -1 when the reachable part of the
  // graph holds none.
  template <typename IsTarget>
  std::int64_t search(Index start, int mode, const IsTarget& is_target, SearchState& state) const;
  template <typename CostOf, typename IsTarget>
  std::int64_t searchBy(Index start, const CostOf& cost_of, const IsTarget& is_target, SearchState& state) const;
  Path buildPath(Index end, const SearchState& state) const;
  // The links by station, building them first when a change left them out of date.
  const Adjacency& adjacency() const;
  // Drops the built adjacency; every change of the links calls it.
  void invalidateAdjacency();
  NearestStation nearest(double lat, double lon, std::span<const std::string> providers) const;

  std::unordered_map<std::string, Index, IdHash, std::equal_to<>> index_;
  // By station index: the id, the node (meaningful where kIsNode is set), the flags
  // and the position in candidates_ (-1 when not there).
  std::vector<std::string> ids_;
  std::vector<Node> nodes_;
  std::vector<std::uint8_t> flags_;
  std::vector<std::int32_t> candidate_pos_;
  std::vector<Candidate> candidates_;
  std::size_t node_count_ = 0;

  // One entry per linked pair; both directions share it.
  std::vector<Edge> links_;
  std::vector<std::pair<Index, Index>> link_ends_;
  // The costs by link, dense for the searches that weigh by them.
  std::vector<double> mrc_;
  std::vector<double> nrc_;
  std::vector<double> km_;
  // (lower index, higher index) -> link: for replacing a link added again, and for
  // finding the links along a path found.
  std::unordered_map<std::uint64_t, Index> link_of_pair_;
  std::size_t edge_count_ = 0;
  mutable LazyAdjacency adjacency_;
};

// An empty graph.
Graph New();

}  // namespace korvane::graph
