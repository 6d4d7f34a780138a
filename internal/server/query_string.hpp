#pragma once
// Module-internal: reading a URL's query.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::server {

// "a=1&b=x%20y&a=2" as name/value pairs in order: "+" is a blank, %XX a byte; a pair
// with a malformed escape is dropped, as is an empty one.
std::vector<std::pair<std::string, std::string>> ParseQueryString(std::string_view query);

// A URL path with %XX decoded ("+" stays); a malformed escape stays as it is.
std::string DecodePath(std::string_view path);

}  // namespace korvane::server
