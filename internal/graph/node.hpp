#pragma once
// A station of the operator's network as the in-memory graph holds it: the station
// record of network_nodes, as the graph reload reads it (identity, presence, the
// target of the presence searches, position and colocation prices). Not the API's
// node record; the network endpoints write their own JSON form from it.

#include "internal/storage/network_rows.hpp"

namespace korvane::graph {

using Node = storage::NetworkNodeRow;

}  // namespace korvane::graph
