/*
 * Runs the compactor once without output to validate, then again to write only when the compact
 * form differs from the input.
 */
#include "internal/core/json_compact.hpp"

namespace korvane::core {

bool AppendCompactJSON(std::string& out, std::string_view raw) {
  JSONCompactor check(raw);
  if (!check.Value(0)) {
    return false;
  }
  check.SkipBlanks();
  if (!check.AtEnd()) {
    return false;
  }
  if (!check.Changed()) {
    out.append(raw);
    return true;
  }
  JSONCompactor copy(raw, &out);
  // Cannot fail here: the first pass accepted these same bytes.
  copy.Value(0);
  return true;
}

std::optional<std::string> CompactJSON(std::string_view raw) {
  std::string out;
  if (!AppendCompactJSON(out, raw)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace korvane::core
