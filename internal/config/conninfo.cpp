// Quoting of libpq key/value connection-string values.

#include "internal/config/conninfo.hpp"

namespace korvane::config {

std::string ConnInfoValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (const char c : value) {
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace korvane::config
