/*
 * Answers with one shared set, so callers hold a reference, not a copy.
 */
#include "internal/backend/keep_orgs.hpp"

namespace korvane::backend {

const std::set<std::string, std::less<>>& nearestLinkKeepOrgs() {
  static const std::set<std::string, std::less<>> kOrgs{"102"};
  return kOrgs;
}

}  // namespace korvane::backend
