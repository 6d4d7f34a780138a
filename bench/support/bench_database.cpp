/*
 * Builds a benchmark database once and reuses it while its stored key matches. The key hashes the
 * data statements, then the names and contents of the migration files, so editing either leads to
 * a rebuild: drop, create, migrate, fill, store the key.
 */
#include "bench/support/bench_database.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <pqxx/pqxx>

#include "tests/support/migrations.hpp"

namespace korvane::bench {
namespace {

// FNV-1a over the migrations and the data statements.
std::string dataKey(const std::vector<std::string>& statements) {
  std::string all;
  for (const auto& statement : statements) {
    all += statement;
    // Keeps statement borders in the hash: "ab", "c" and "a", "bc" would otherwise join to the
    // same text.
    all.push_back('\0');
  }
  for (const auto& file : testsupport::MigrationFiles()) {
    all += file.filename().string();
    all += ReadTextFile(file);
  }
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : all) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

}  // namespace

std::string ReadTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

testsupport::DatabaseInfo EnsureBenchDatabase(const std::string& name, const std::vector<std::string>& statements) {
  testsupport::DatabaseInfo info = testsupport::ClusterAdmin();
  info.name = name;
  const std::string key = dataKey(statements);
  pqxx::connection admin(testsupport::ClusterAdmin().ConnectionString());
  // CREATE DATABASE and DROP DATABASE cannot run inside a transaction block.
  pqxx::nontransaction q(admin);
  if (!q.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", name).empty()) {
    try {
      pqxx::connection conn(info.ConnectionString());
      pqxx::nontransaction check(conn);
      // A missing key table, or a row count other than one, throws into the catch below; a
      // different key falls through to the drop.
      if (check.exec1("SELECT key FROM bench_data_key")[0].as<std::string>() == key) {
        return info;
      }
    } catch (const std::exception&) {
      // Half-built or older: build again.
    }
    q.exec(fmt::format("DROP DATABASE {} WITH (FORCE)", admin.quote_name(name)));
  }
  std::fprintf(stderr, "building %s...\n", name.c_str());
  q.exec(fmt::format("CREATE DATABASE {} ENCODING 'UTF8' LOCALE 'C.UTF-8' TEMPLATE template0", admin.quote_name(name)));
  testsupport::ApplyMigrations(info.ConnectionString());
  pqxx::connection conn(info.ConnectionString());
  pqxx::nontransaction fill(conn);
  for (const auto& statement : statements) {
    fill.exec(statement);
  }
  // Reached only after the fill has succeeded, so a build that stops halfway has no key and the
  // next call drops it.
  fill.exec("CREATE TABLE bench_data_key (key text NOT NULL)");
  fill.exec_params("INSERT INTO bench_data_key VALUES ($1)", key);
  return info;
}

}  // namespace korvane::bench
