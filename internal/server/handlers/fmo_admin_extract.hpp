#pragma once
// Unpacking an uploaded shapefile delivery: every file of the ZIP archive lands
// directly in `extracted/` under its base name, and the .shp among them is found.
//
// The archive is outside input, so extraction is guarded: no entry ever becomes a
// symbolic link (link entries are skipped, files are opened without following one),
// a name that still holds a separator after base-naming is refused, and the entry
// count, each entry's size and the total size are capped as they are written (a
// small archive can declare or inflate to far more).

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/core/error.hpp"

namespace korvane::handlers {

struct ExtractLimits {
  std::size_t max_entries = 10000;
  std::uint64_t max_entry_bytes = std::uint64_t{4} << 30;
  std::uint64_t max_total_bytes = std::uint64_t{8} << 30;
};

// The path of the extracted .shp file (the last one in archive order when there are
// several). The error's text is the message for the client.
[[nodiscard]] core::Result<std::string> extractAndFindShapefile(const std::string& zip_path,
                                                                const std::string& work_dir,
                                                                const ExtractLimits& limits = {});

}  // namespace korvane::handlers
