/*
 * Lists the .sql files of the source tree's migrations folder and applies that folder to a
 * database by calling the migration runner inside the test process. The runner is given the
 * folder, not the list from MigrationFiles. Its output and log go to strings, and the log and
 * error text surface only in the exception for a non-zero exit status.
 */
#include "tests/support/migrations.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "internal/logging/plain_logger.hpp"
#include "internal/migrate/run.hpp"

namespace korvane::testsupport {
namespace {

std::filesystem::path migrationsDir() { return std::filesystem::path(KORVANE_SOURCE_DIR) / "migrations"; }

}  // namespace

std::vector<std::filesystem::path> MigrationFiles() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = migrationsDir();
  // directory_iterator throws on a folder that does not exist, so a missing one gives an empty
  // list here.
  if (!std::filesystem::exists(dir)) {
    return files;
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") {
      files.push_back(entry.path());
    }
  }
  // Directory order is unspecified, so the sort makes the result repeatable. Names compare as
  // text: "10.sql" comes before "9.sql".
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

// The same runner as the migrate program, so that every test database is built the
// way production databases are.
void ApplyMigrations(const std::string& connection_string) {
  std::ostringstream out;
  std::ostringstream err;
  std::string log;
  const logging::PlainLogger logger([&](std::string_view line) { log += line; }, [] { return core::TimePoint{}; });
  const migrate::Program program{
      .name = "migrate",
      .getenv = [](std::string_view) { return std::string(); },
      .out = out,
      .err = err,
      .log = logger,
  };
  const std::vector<std::string> args{"-dir", migrationsDir().string(), "-database-url", connection_string};
  if (const int status = migrate::Run(program, args); status != 0) {
    throw std::runtime_error("applying migrations failed (exit " + std::to_string(status) + "):\n" + log + err.str());
  }
}

}  // namespace korvane::testsupport
