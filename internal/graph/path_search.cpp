// The two path searches: cheapest-first search (Dijkstra) over the interned station
// indices, with a binary min-heap and no decrease-key: an improvement pushes a new
// entry and the outdated one is dropped when it comes out.
//
// Costs are the links' charges or lengths as stored. A negative cost would make the
// search run without end, and NaN would break the heap's order, so a link whose cost
// in the chosen mode is not a number >= 0 is never taken.

#include "internal/graph/graph.hpp"

#include <algorithm>
#include <limits>

#include "internal/core/text.hpp"

namespace korvane::graph {

namespace {

constexpr std::int32_t kUnreached = -2;
constexpr std::int32_t kNone = -1;

}  // namespace

struct Graph::SearchSlot {
  double best = std::numeric_limits<double>::infinity();
  // The station this one was reached from: kUnreached before it is reached, kNone
  // for the start.
  std::int32_t pred = kUnreached;
  Index pred_link = 0;
};

namespace {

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

core::Error notInGraph(std::string_view id) {
  return core::Errorf("node {} not in graph", core::Quote(id));
}

}  // namespace

template <typename IsTarget>
std::int64_t Graph::search(Index start, int mode, const IsTarget& is_target,
                           std::vector<SearchSlot>& slots) const {
  switch (mode) {
    case kCostNRC:
      return searchBy(start, [this](const Neighbor& n) { return nrc_[n.link]; }, is_target, slots);
    case kCostKm:
      return searchBy(start, [this](const Neighbor& n) { return km_[n.link]; }, is_target, slots);
    default:
      return searchBy(start, [](const Neighbor& n) { return n.mrc; }, is_target, slots);
  }
}

template <typename CostOf, typename IsTarget>
std::int64_t Graph::searchBy(Index start, const CostOf& cost_of, const IsTarget& is_target,
                             std::vector<SearchSlot>& slots) const {
  slots.assign(ids_.size(), SearchSlot{});
  slots[start].best = 0;
  slots[start].pred = kNone;
  std::vector<QueueItem> queue;
  queue.reserve(64);
  queue.push_back({0, start});
  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), LaterOut{});
    const QueueItem item = queue.back();
    queue.pop_back();
    if (item.cost > slots[item.node].best) {
      continue;
    }
    if (is_target(item.node)) {
      return item.node;
    }
    for (const Neighbor& n : adj_[item.node]) {
      const double c = cost_of(n);
      if (!(c >= 0)) {
        continue;
      }
      const double candidate = item.cost + c;
      SearchSlot& slot = slots[n.to];
      // The start holds 0 and kNone, so no link leads back into it.
      if (slot.pred == kUnreached || candidate < slot.best) {
        slot.best = candidate;
        slot.pred = static_cast<std::int32_t>(item.node);
        slot.pred_link = n.link;
        queue.push_back({candidate, n.to});
        std::push_heap(queue.begin(), queue.end(), LaterOut{});
      }
    }
  }
  return -1;
}

Path Graph::buildPath(Index end, const std::vector<SearchSlot>& slots) const {
  std::vector<Index> order;
  for (std::int64_t at = end; at >= 0; at = slots[static_cast<Index>(at)].pred) {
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
    const Edge& e = links_[slots[order[k]].pred_link];
    path.TotalKm += e.Km;
    path.TotalMRC += e.MRC;
    path.TotalNRC += e.NRC;
    if (!e.Comment.empty()) {
      path.QualityNotes.push_back(e.Comment);
    }
  }
  return path;
}

core::Result<Path> Graph::ShortestPath(std::string_view start, std::string_view end,
                                       int mode) const {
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
  std::vector<SearchSlot> slots;
  const auto target = static_cast<Index>(to);
  const std::int64_t found =
      search(static_cast<Index>(from), mode, [target](Index i) { return i == target; }, slots);
  if (found < 0) {
    return core::Fail(core::Errorf("no path from {} to {}", core::Quote(start), core::Quote(end)));
  }
  return buildPath(target, slots);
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
  std::vector<SearchSlot> slots;
  const std::int64_t found = search(
      origin, mode,
      [&](Index i) { return i != origin && (flags_[i] & kPresence) != 0; }, slots);
  if (found < 0) {
    return core::Fail(core::Errorf("no presence node reachable from {}", core::Quote(start)));
  }
  return buildPath(static_cast<Index>(found), slots);
}

}  // namespace korvane::graph
