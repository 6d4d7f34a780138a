#pragma once
// Unpacking an uploaded shapefile delivery: every file of the ZIP archive lands
// directly in `extracted/` under its base name, and the .shp among them is found.
//
// The archive is outside input, so extraction is guarded: no entry ever becomes a
// symbolic link (link entries are skipped, files are opened without following one),
// a name that still holds a separator after base-naming is refused, and the entry
// count, each entry's size, each entry's inflation and the total size are capped as
// they are written (a small archive can declare or inflate to far more).

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/core/error.hpp"

namespace korvane::handlers {

// Sized after real deliveries: a nationwide zone or area layer is a handful of
// files (.shp, .shx, .dbf, .prj, .cpg, spatial indexes) of at most some hundred
// megabytes each, and the format itself keeps every file under 2 GiB.
struct ExtractLimits {
  std::size_t max_entries = 1000;
  std::uint64_t max_entry_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_total_bytes = std::uint64_t{2} << 30;
  // Past `ratio_floor_bytes`, an entry may not write more than `max_ratio` times
  // its compressed size. Generous on purpose: a DBF of wide text fields padded
  // with blanks compresses 20 to 150 times, a run of one byte about 1000 times.
  std::uint64_t max_ratio = 400;
  std::uint64_t ratio_floor_bytes = std::uint64_t{16} << 20;
};

// The path of the extracted .shp file (the last one in archive order when there are
// several). The error's text is the message for the client.
[[nodiscard]] core::Result<std::string> extractAndFindShapefile(const std::string& zip_path,
                                                                const std::string& work_dir,
                                                                const ExtractLimits& limits = {});

}  // namespace korvane::handlers
