#pragma once
// How a handler reaches the station graph the server currently holds.

#include <functional>
#include <memory>

#include "internal/graph/graph.hpp"

namespace korvane::handlers {

// The current graph, or null while none has been loaded. Call it once per use and
// keep the snapshot only for that use: a reload publishes a new graph and the old one
// is freed when its last user lets go.
using GraphProvider = std::function<std::shared_ptr<const graph::Graph>()>;

}  // namespace korvane::handlers
