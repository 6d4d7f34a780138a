#pragma once
// The filters of the AF34 cache list and stream as SQL conditions with numbered
// parameters. Only placeholders enter a statement's text; every value from the
// request is a parameter.

#include <cstddef>
#include <string>
#include <vector>

#include "internal/server/handlers/request.hpp"
#include "internal/storage/query_exec.hpp"

namespace korvane::handlers {

// The filters of the list and the stream: conditions in a fixed order (o_node,
// has_ntp, capacity_color, source, city), each with its value as the next
// numbered parameter (has_ntp takes none). `has_ntp` filters only when exactly
// "true" or "false"; a capacity_color that is not an integer is ignored.
struct AF34Conditions {
  std::vector<std::string> conditions;
  storage::detail::SQLParams params;

  // "WHERE a AND b", or empty without conditions.
  std::string Where() const;
  // The number of the next free placeholder.
  std::size_t Next() const { return params.Size() + 1; }
  // The first text filter whose value no statement can carry (a NUL byte or
  // invalid UTF-8), or empty: the caller's mistake, answered before any query.
  std::string invalid;
};
AF34Conditions buildAF34Conditions(const Request& r);

}  // namespace korvane::handlers
