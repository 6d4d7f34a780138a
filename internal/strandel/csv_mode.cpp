// The CSV mode streams the export: memory grows with the batch, not with the file.
// The summary line comes before the first write and every progress line shows the
// total, so a regular file is read twice: once to count (with the warnings) and
// once to write. Input that cannot be read again (a pipe) is kept in memory.
#include "internal/strandel/csv_mode.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "internal/backend/telia/af34_cache_store.hpp"
#include "internal/strandel/batch_upsert.hpp"
#include "internal/strandel/cache_csv.hpp"
#include "internal/strandel/database.hpp"

namespace korvane::strandel {
namespace {

constexpr std::size_t kSampleRows = 3;

// The second pass over a regular file, written batch by batch.
core::Status writeAgain(std::ifstream& in, const CSVModeSettings& s, const CSVCounts& first,
                        BatchUpserter& writer) {
  in.clear();
  in.seekg(0);
  if (!in) {
    return core::Fail(core::Errorf("read {} again: cannot rewind", s.path));
  }
  core::Status failure;
  const CSVCounts second = parseCacheCSV(in, s.source, nullptr, [&](telia::AF34CacheRow&& row) {
    failure = writer.Add(std::move(row));
    return failure.has_value();
  });
  if (!failure) {
    return failure;
  }
  if (second.rows != first.rows) {
    return core::Fail(core::Errorf("{} changed while it was being imported ({} rows counted, then {})", s.path,
                                   first.rows, second.rows));
  }
  return writer.Finish();
}

}  // namespace

core::Status runCSVMode(const Console& console, const CSVModeSettings& s) {
  std::ifstream in(s.path, std::ios::binary);
  if (!in) {
    return core::Fail(core::Errorf("open {}: {}", s.path, std::strerror(errno)));
  }
  std::error_code ec;
  const bool rereadable = std::filesystem::is_regular_file(s.path, ec);

  std::vector<telia::AF34CacheRow> kept;
  const CSVCounts counts = parseCacheCSV(in, s.source, &console.log, [&](telia::AF34CacheRow&& row) {
    if (!rereadable || kept.size() < kSampleRows) {
      kept.push_back(std::move(row));
    }
    return true;
  });
  fmt::print(console.out, "Parsed {} rows  ({} skipped, {} parse errors)\n", counts.rows, counts.skipped,
             counts.unreadable);
  if (s.dry_run) {
    printSampleOf(console.out, kept, static_cast<std::size_t>(counts.rows));
    return {};
  }

  auto db = openDatabase(s.dsn);
  if (!db) {
    return core::Fail(std::move(db.error()));
  }
  const core::Context ctx = core::Context::Background();
  telia::AF34CacheStore store(**db);
  BatchUpserter writer(ctx, store, s.batch, counts.rows, console.out);
  core::Status written;
  if (rereadable) {
    written = writeAgain(in, s, counts, writer);
  } else {
    for (auto& row : kept) {
      if (written = writer.Add(std::move(row)); !written) break;
    }
    if (written) written = writer.Finish();
  }
  if (!written) {
    return core::Fail(core::Errorf("upsert failed after {} rows: {}", writer.Committed(), written.error()));
  }
  fmt::print(console.out, "Done. Upserted {} rows.\n", writer.Committed());
  if (auto total = store.Count(ctx)) {
    fmt::print(console.out, "Table now holds {} rows total.\n", *total);
  }
  return {};
}

}  // namespace korvane::strandel
