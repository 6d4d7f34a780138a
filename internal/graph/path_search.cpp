// The two path searches: cheapest-first search (Dijkstra) over the interned station
// indices, with a binary min-heap and no decrease-key: an improvement pushes a new
// entry and the outdated one is dropped when it comes out.
//
// Costs are the links' charges or lengths as stored. A negative cost would make the
// search run without end, and NaN would break the heap's order, so a link whose cost
// in the chosen mode is not a number >= 0 is never taken.

#include "internal/graph/graph.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "internal/core/text.hpp"

namespace korvane::graph {

// By station index: the station it was reached from (kUnreached before it is
// reached, kNone for the start), and the best cost found so far, meaningful only
// once reached. Only `pred` is cleared before a search, with one memset: a search
// that stops early touches a few stations, and clearing both arrays of the whole
// network took most of its time.
struct Graph::SearchState {
  std::unique_ptr<double[]> best;
  std::unique_ptr<std::int32_t[]> pred;
};

namespace {

// All bits set, so that a memset of 0xff clears.
constexpr std::int32_t kUnreached = -1;
constexpr std::int32_t kNone = -2;

struct QueueItem {
  double cost;
  std::uint32_t node;
};

// Orders the heap so that the least cost comes out first.
struct LaterOut {
  bool operator()(const QueueItem& a, const QueueItem& b) const { return b.cost < a.cost; }
};

Path onlyStation(std::string_view id) {
  Path path;
  path.Nodes.emplace_back(id);
  return path;
}

core::Error notInGraph(std::string_view id) { return core::Errorf("node {} not in graph", core::Quote(id)); }

}  // namespace

template <typename IsTarget>
std::int64_t Graph::search(Index start, int mode, const IsTarget& is_target, SearchState& state) const {
  switch (mode) {
    case kCostNRC:
      return searchBy(
          start, [this](const Adjacency& a, Index k) { return nrc_[a.link[k]]; }, is_target, state);
    case kCostKm:
      return searchBy(
          start, [this](const Adjacency& a, Index k) { return km_[a.link[k]]; }, is_target, state);
    default:
      return searchBy(
          start, [](const Adjacency& a, Index k) { return a.mrc[k]; }, is_target, state);
  }
}

template <typename CostOf, typename IsTarget>
std::int64_t Graph::searchBy(Index start, const CostOf& cost_of, const IsTarget& is_target, SearchState& state) const {
  const Adjacency& adj = adjacency();
  const std::size_t stations = ids_.size();
  state.best = std::make_unique_for_overwrite<double[]>(stations);
  state.pred = std::make_unique_for_overwrite<std::int32_t[]>(stations);
  std::memset(state.pred.get(), 0xff, stations * sizeof(std::int32_t));
  state.best[start] = 0;
  state.pred[start] = kNone;
  std::vector<QueueItem> queue;
  queue.reserve(64);
  queue.push_back({0, start});
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), LaterOut{});
    const QueueItem item = queue.back();
    queue.pop_back();
    if (item.cost > state.best[item.node]) {
      continue;
    }
    if (is_target(item.node)) {
      return item.node;
    }
    const Index end = adj.offsets[item.node + 1];
    for (Index k = adj.offsets[item.node]; k < end; ++k) {
      const double c = cost_of(adj, k);
      if (!(c >= 0)) {
        continue;
      }
      const double candidate = item.cost + c;
      const Index to = adj.to[k];
      // The start holds 0 and kNone, so no link leads back into it.
      if (state.pred[to] == kUnreached || candidate < state.best[to]) {
        state.best[to] = candidate;
        state.pred[to] = static_cast<std::int32_t>(item.node);
        queue.push_back({candidate, to});
        std::push_heap(queue.begin(), queue.end(), LaterOut{});
      }
    }
  }
  return -1;
}

Path Graph::buildPath(Index end, const SearchState& state) const {
  std::vector<Index> order;
  for (std::int64_t at = end; at >= 0; at = state.pred[static_cast<Index>(at)]) {
    order.push_back(static_cast<Index>(at));
  }
  std::reverse(order.begin(), order.end());
  Path path;
  path.Nodes.reserve(order.size());
  for (Index i : order) {
    path.Nodes.push_back(ids_[i]);
  }
  // Totals in path order, whatever the search weighed by.
  for (std::size_t k = 1; k < order.size(); ++k) {
    const Edge& e = links_[link_of_pair_.at(pairKey(order[k - 1], order[k]))];
    path.TotalKm += e.Km;
    path.TotalMRC += e.MRC;
    path.TotalNRC += e.NRC;
    if (!e.Comment.empty()) {
      path.QualityNotes.push_back(e.Comment);
    }
  }
  return path;
}

core::Result<Path> Graph::ShortestPath(std::string_view start, std::string_view end, int mode) const {
  const std::int64_t from = nodeIndex(start);
  if (from < 0) {
    return core::Fail(notInGraph(start));
  }
  const std::int64_t to = nodeIndex(end);
  if (to < 0) {
    return core::Fail(notInGraph(end));
  }
  if (from == to) {
    return onlyStation(start);
  }
  SearchState state;
  const auto target = static_cast<Index>(to);
  const std::int64_t found = search(
      static_cast<Index>(from), mode, [target](Index i) { return i == target; }, state);
  if (found < 0) {
    return core::Fail(core::Errorf("no path from {} to {}", core::Quote(start), core::Quote(end)));
  }
  return buildPath(target, state);
}

core::Result<Path> Graph::CheapestPathToPresence(std::string_view start, int mode) const {
  const std::int64_t from = nodeIndex(start);
  if (from < 0) {
    return core::Fail(notInGraph(start));
  }
  const auto origin = static_cast<Index>(from);
  if (nodes_[origin].HasPresence) {
    return onlyStation(start);
  }
  SearchState state;
  const std::int64_t found = search(
      origin, mode, [&](Index i) { return i != origin && (flags_[i] & kPresence) != 0; }, state);
  if (found < 0) {
    return core::Fail(core::Errorf("no presence node reachable from {}", core::Quote(start)));
  }
  return buildPath(static_cast<Index>(found), state);
}

}  // namespace korvane::graph
