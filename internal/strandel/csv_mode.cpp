// The CSV mode streams the export: memory grows with the batch (and 16 bytes of
// fingerprint per batch), not with the file. The summary line comes before the
// first write and every progress line shows the total, so a regular file is read
// twice: once to count (with the warnings) and once to write, each batch written
// only when it holds what the first read saw. Input that cannot be read again (a
// pipe) is kept in memory.
#include "internal/strandel/csv_mode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/strandel/batch_digest.hpp"
#include "internal/strandel/batch_upsert.hpp"
#include "internal/strandel/cache_csv.hpp"
#include "internal/strandel/database.hpp"

namespace korvane::strandel {
namespace {

constexpr std::size_t kSampleRows = 3;

// The second pass over a regular file, written batch by batch. Each batch is
// written only when its records are the ones the first pass read: a file edited
// in place meanwhile stops the import before the first batch that differs, with
// the batches before it committed.
core::Status writeAgain(std::ifstream& in, const CSVModeSettings& s, const CSVCounts& first,
                        const BatchDigests& first_read, BatchUpserter& writer) {
  in.clear();
  in.seekg(0);
  if (!in) {
    return core::Fail(core::Errorf("read {} again: cannot rewind", s.path));
  }
  const auto changed = [&](std::size_t batch) {
    return core::Fail(
        core::Errorf("{} changed while it was being imported (rows from {} on differ from the first read)", s.path,
                     static_cast<std::int64_t>(batch * writer.BatchSize()) + 1));
  };
  BatchDigests second_read(writer.BatchSize(), kCacheCSVFields);
  writer.SetCheck([&](std::size_t batch) -> core::Status {
    const auto& want = first_read.Digests();
    const auto& got = second_read.Digests();
    if (batch >= want.size() || batch >= got.size() || want[batch] != got[batch]) {
      return changed(batch);
    }
    return {};
  });
  core::Status added;
  const CSVCounts second = parseCacheCSVRecords(in, s.source, nullptr,
                                                [&](telia::AF34CacheRow&& row, const std::vector<std::string_view>& f) {
                                                  second_read.Add(f);
                                                  added = writer.Add(std::move(row));
                                                  return added.has_value();
                                                });
  if (!added) {
    return added;
  }
  second_read.Finish();
  if (auto st = writer.Finish(); !st) {
    return st;
  }
  // Every batch written matched; a file cut short at a batch boundary still differs.
  if (second.rows != first.rows || second_read.Digests().size() != first_read.Digests().size()) {
    return changed(second_read.Digests().size());
  }
  return {};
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
  BatchDigests first_read(static_cast<std::size_t>(std::max<std::int64_t>(s.batch, 1)), kCacheCSVFields);
  const CSVCounts counts = parseCacheCSVRecords(in, s.source, &console.log,
                                                [&](telia::AF34CacheRow&& row, const std::vector<std::string_view>& f) {
                                                  if (rereadable) {
                                                    first_read.Add(f);
                                                  }
                                                  if (!rereadable || kept.size() < kSampleRows) {
                                                    kept.push_back(std::move(row));
                                                  }
                                                  return true;
                                                });
  first_read.Finish();
  printLine(console.out, "Parsed {} rows  ({} skipped, {} parse errors)\n", counts.rows, counts.skipped,
            counts.unreadable);
  if (s.dry_run) {
    printSample(console.out, kept, static_cast<std::size_t>(counts.rows));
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
    written = writeAgain(in, s, counts, first_read, writer);
  } else {
    for (auto& row : kept) {
      if (written = writer.Add(std::move(row)); !written) break;
    }
    if (written) written = writer.Finish();
  }
  if (!written) {
    return core::Fail(core::Errorf("upsert failed after {} rows: {}", writer.Committed(), written.error()));
  }
  printLine(console.out, "Done. Upserted {} rows.\n", writer.Committed());
  if (auto total = store.Count(ctx)) {
    printLine(console.out, "Table now holds {} rows total.\n", *total);
  }
  return {};
}

}  // namespace korvane::strandel
