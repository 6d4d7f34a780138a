#pragma once
// The default mode: an AF34 cache CSV export loaded into telia_af34_cache.

#include <cstdint>
#include <string>

#include "internal/core/error.hpp"
#include "internal/strandel/console.hpp"

namespace korvane::strandel {

struct CSVModeSettings {
  std::string path;    // -file
  std::string source;  // -source, stored in every row
  bool dry_run = false;
  std::int64_t batch = 500;  // rows per transaction, at least 1
  std::string dsn;           // opened only when not a dry run
};

// Parses the file, prints the summary and then either the dry-run sample or writes
// the rows in batches. The error's text is the fatal message: "open <path>: ...",
// "open db: ...", "ping db: ...", "upsert failed after <n> rows: ...".
[[nodiscard]] core::Status runCSVMode(const Console& console, const CSVModeSettings& settings);

}  // namespace korvane::strandel
