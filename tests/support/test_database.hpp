#pragma once
// A database of its own for each test binary.
//
// The first call creates "<binary>_<pid>" from a template that holds PostGIS and every
// migration of migrations/ (the template is built once per set of migration files and
// shared by all binaries; concurrent builders wait on an advisory lock). The database
// is dropped when the process exits. Tests clear the tables they use.
//
// The cluster is the project's local one (scripts/services.sh): KORVANE_PG_HOST,
// KORVANE_PG_PORT and KORVANE_PG_USER, defaults 127.0.0.1, 55432 and postgres.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::testsupport {

struct DatabaseInfo {
  std::string host;
  int port = 0;
  std::string user;
  std::string name;

  // libpq key/value form, values quoted.
  std::string ConnectionString() const;
  // postgres://user@host:port/name
  std::string URL() const;
};

// The cluster's maintenance database ("postgres"), for creating and dropping databases.
DatabaseInfo ClusterAdmin();

// This binary's database, created on first use. Aborts the test run with a clear
// message when the local cluster is not running.
const DatabaseInfo& TestDatabase();

// A further empty database (with PostGIS, without migrations) that is dropped at exit;
// for tests of the migration runner itself.
DatabaseInfo CreateEmptyDatabase(std::string_view suffix);

// Runs one or more SQL statements (no parameters) against this binary's database.
void ExecSQL(std::string_view sql);

// Every row of one query against this binary's database, cells as text
// (nullopt for NULL).
std::vector<std::vector<std::optional<std::string>>> QueryRows(std::string_view sql);

// Empties the tables and restarts their sequences.
void TruncateTables(std::initializer_list<std::string_view> tables);

// Ends every session of this binary's database that is running a COPY (a streamed
// export), as an administrator or a failover would, and waits until they are gone.
// Returns how many it ended. Only active sessions count: an idle pooled one still
// shows the COPY it ran last.
int TerminateCopySessions();

}  // namespace korvane::testsupport
