#pragma once
// The project's migration files, as the test template applies them.

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testsupport {

// migrations/*.sql of the source tree, in name order.
std::vector<std::filesystem::path> MigrationFiles();

// Brings the database behind `connection_string` up to date from migrations/.
// Throws on failure (test set-up only).
void ApplyMigrations(const std::string& connection_string);

}  // namespace korvane::testsupport
