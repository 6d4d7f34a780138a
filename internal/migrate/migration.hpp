#pragma once
// Migration files and the choice of which to apply or mark.
//
// A migration is one ".sql" file of the migrations directory, known by its base name.
// Files are taken in byte order of their names (so 10_x.sql comes before 2_y.sql);
// what has been applied is known by name alone: a file edited after it was applied is
// not noticed, a renamed one is pending again.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"

namespace korvane::migrate {

struct Migration {
  std::string filename;  // base name
  std::string path;      // directory and name joined
  std::string content;   // the whole file
};

// filename -> checksum, as recorded in schema_migrations.
using AppliedMigrations = std::map<std::string, std::string, std::less<>>;

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string checksumOf(std::string_view content);

// The files of `dir` that are not directories, whose names end in ".sql" (exactly that
// case) and are not in `applied`, sorted by name, each with its content read.
// Errors: "cannot read migrations directory %s: ..." and "cannot read %s: ...".
[[nodiscard]] core::Result<std::vector<Migration>> findPendingMigrations(const std::filesystem::path& dir,
                                                                         const AppliedMigrations& applied);

// The baseline targets: all of `pending` for an empty cut-off, else the pending files
// up to and including the one named `cutoff`, which must itself be pending.
[[nodiscard]] core::Result<std::vector<Migration>> selectBaselineTargets(const std::vector<Migration>& pending,
                                                                         std::string_view cutoff);

}  // namespace korvane::migrate
