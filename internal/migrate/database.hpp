#pragma once
// The run's one database connection and the statements of the migration runner.
//
// Every operation is bounded by the run's deadline (the context given to Connect):
// once it passes, a statement still running is cancelled on the server and the
// operation fails with the context's deadline error, as does every later one.
// Owned and used by one thread.

#include <memory>
#include <string>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/migrate/migration.hpp"

namespace korvane::migrate {

class Database {
 public:
  // Checks the connection string (key/value form or URL) without connecting. Error:
  // "invalid connection string", without libpq's reason, which can quote the password.
  [[nodiscard]] static core::Result<std::unique_ptr<Database>> Open(const std::string& connection_string);

  struct Impl;  // defined and made only by the implementation
  explicit Database(std::unique_ptr<Impl> impl);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Connects; the connection attempt and every later operation end at ctx's deadline.
  [[nodiscard]] core::Status Connect(const core::Context& ctx);
  // CREATE TABLE IF NOT EXISTS schema_migrations.
  [[nodiscard]] core::Status EnsureTable();
  [[nodiscard]] core::Result<AppliedMigrations> getAppliedMigrations();
  // Runs the file and records it in one transaction: on failure neither its changes
  // nor its row remain. A file holding a NUL byte is refused before anything is sent
  // ("execute SQL: file holds a NUL byte at offset N"). Errors: "begin transaction:
  // ...", "execute SQL: ...", "record migration: ...", or the commit's error.
  [[nodiscard]] core::Status applyMigration(const Migration& migration);
  // Records the file as applied without running it. Error: "record baseline: ...".
  [[nodiscard]] core::Status recordBaseline(const Migration& migration);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::migrate
