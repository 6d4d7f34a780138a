#pragma once
// Organisations whose stored nearest-node links the CESAR2 cache synchronisation
// keeps for nodes that arrive without nearest access nodes.

#include <set>
#include <string>

namespace korvane::backend {

// Exactly {"102"}. Built on first use, read-only afterwards.
const std::set<std::string, std::less<>>& nearestLinkKeepOrgs();

}  // namespace korvane::backend
