#pragma once
// A URL taken apart by the same parser that the HTTP client's transfers use, so
// that a check made on the parts (which host, which port) holds for the request
// that is then sent: two parsers that disagree on an odd URL are a way around
// such a check.

#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::backend {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // as the transfer resolves it; an IPv6 literal without brackets; may be empty (file:)
  int port = 0;        // the scheme's default when the URL names none
  std::string path;    // "/" at least
};

// The parts of an absolute URL; an error for text that is not one. The scheme
// is not checked here.
[[nodiscard]] core::Result<URLParts> SplitURL(std::string_view url);

// The URL reduced to what may be written down: scheme, host, port and path,
// without user information, query or fragment (which may carry secrets). Text
// that is not a URL gives "<invalid URL>".
std::string LoggableURL(std::string_view url);

}  // namespace korvane::backend
