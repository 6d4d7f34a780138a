#pragma once
// Module-internal to the test support: a setting from the environment.

#include <cstdlib>
#include <string>

namespace korvane::testsupport::detail {

// The variable's value, or `fallback` when it is unset or empty.
inline std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : fallback;
}

}  // namespace korvane::testsupport::detail
