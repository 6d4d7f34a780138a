#pragma once
// gzip streams for large bodies stored in the call log.

#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::backend {

// A gzip stream of the bytes at the best compression level (9).
[[nodiscard]] core::Result<std::string> compressGzip(std::string_view data);

}  // namespace korvane::backend
