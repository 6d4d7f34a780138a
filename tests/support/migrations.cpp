#include "tests/support/migrations.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <pqxx/pqxx>

namespace korvane::testsupport {

std::vector<std::filesystem::path> MigrationFiles() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = std::filesystem::path(KORVANE_SOURCE_DIR) / "migrations";
  if (!std::filesystem::exists(dir)) {
    return files;
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

void ApplyMigrations(const std::string& connection_string) {
  pqxx::connection conn(connection_string);
  for (const auto& file : MigrationFiles()) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream sql;
    sql << in.rdbuf();
    pqxx::work tx(conn);
    tx.exec(sql.str());
    tx.commit();
  }
}

}  // namespace korvane::testsupport
