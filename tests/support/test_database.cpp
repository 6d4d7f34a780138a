/*
 * Gives a test process its own PostgreSQL databases and small helpers to run SQL in them. On first
 * use TestDatabase() drops leftovers of dead processes, makes sure a migrated template exists for
 * the current migration files, and clones it under a name ending in the process id. Each database
 * made by createFrom goes on a list that an exit hook drops. Set-up errors end the process, while
 * the SQL helpers let exceptions reach the test.
 */
#include "tests/support/test_database.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <pqxx/pqxx>

#include "internal/config/conninfo.hpp"
#include "tests/support/env_setting.hpp"
#include "tests/support/migrations.hpp"

namespace korvane::testsupport {
namespace {

// std::exit runs the registered exit hooks, so databases this process has already created are
// still dropped.
[[noreturn]] void abortRun(const std::string& what) {
  std::cerr << "\n*** test database: " << what << "\n*** is the local cluster running? (scripts/services.sh start)\n";
  std::exit(1);
}

// Doubles embedded quotes, so that a\"b becomes \"a\"\"b\" and stays one identifier. Identifiers
// cannot be sent as query parameters.
std::string quoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A short, stable name for the current set of migration files.
std::string migrationsKey() {
  // Bump the salt when the way the template is built changes.
  std::string all = "runner-1";
  for (const auto& file : MigrationFiles()) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    all += file.filename().string();
    // The NULs mark where a name and a file's content end, so moving text from one to the other
    // changes the hashed bytes.
    all.push_back('\0');
    all += ss.str();
    all.push_back('\0');
  }
  // FNV-1a: stable across runs and builds, unlike std::hash.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : all) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

// The test binary's name, lower-cased, as a database name prefix.
std::string binaryName() {
  std::string name = program_invocation_short_name;
  for (auto& c : name) {
    c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
  }
  // PostgreSQL cuts identifiers at 63 bytes. The limit of 40 leaves room for the suffix and
  // process id, which must survive because dropStaleDatabases reads the id back.
  return name.substr(0, 40);
}

// Drops databases left behind by test processes that died before their exit hook.
void dropStaleDatabases(pqxx::connection& admin) {
  pqxx::work tx(admin);
  // Matches names such as support_test_4711 and the ones CreateEmptyDatabase makes. Templates,
  // named korvane_tmpl_ and a hash, do not match.
  auto rows = tx.exec("SELECT datname FROM pg_database WHERE datname ~ '_test_[0-9]+$'");
  // A pqxx connection allows one transaction object at a time, and DROP DATABASE cannot run inside
  // a transaction block. The query therefore ends here and each drop uses a nontransaction.
  tx.commit();
  for (const auto& row : rows) {
    const std::string name = row[0].c_str();
    const auto pid = std::stol(name.substr(name.rfind('_') + 1));
    // Signal 0 delivers nothing and only asks whether the process exists, so databases of test
    // binaries still running are kept.
    if (pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0) {
      continue;
    }
    try {
      pqxx::nontransaction drop(admin);
      drop.exec("DROP DATABASE IF EXISTS " + quoteIdent(name) + " WITH (FORCE)");
    } catch (const std::exception&) {
      // Another process got there first.
    }
  }
}

// Looks for the template without the lock first, which is the usual case, then again under the
// lock, because another process may have finished it during the wait.
void ensureTemplate(pqxx::connection& admin, const std::string& tmpl) {
  {
    pqxx::nontransaction q(admin);
    if (!q.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", tmpl).empty()) {
      return;
    }
  }
  // One builder at a time; the others find the template done when they get the lock.
  pqxx::nontransaction lock(admin);
  lock.exec("SELECT pg_advisory_lock(7314001)");
  // The advisory lock belongs to the session, not to a statement, so it needs releasing on every
  // way out. unlock is declared after lock and so is destroyed first, while the transaction object
  // is still usable.
  struct Unlock {
    pqxx::nontransaction& q;
    ~Unlock() {
      try {
        q.exec("SELECT pg_advisory_unlock(7314001)");
      } catch (...) {
      }
    }
  } unlock{lock};
  if (!lock.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", tmpl).empty()) {
    return;
  }
  // The work happens under a temporary name and the rename comes after the migrations. A database
  // with the final name is therefore fully migrated, and a build that broke off is dropped by the
  // next builder.
  const std::string building = tmpl + "_building";
  lock.exec("DROP DATABASE IF EXISTS " + quoteIdent(building));
  lock.exec("CREATE DATABASE " + quoteIdent(building));
  DatabaseInfo info = ClusterAdmin();
  info.name = building;
  {
    pqxx::connection conn(info.ConnectionString());
    pqxx::nontransaction ext(conn);
    ext.exec("SET client_min_messages = warning");
    ext.exec("CREATE EXTENSION IF NOT EXISTS postgis");
  }
  ApplyMigrations(info.ConnectionString());
  // Older templates stay: other checkouts with other migration sets may still use them.
  lock.exec("ALTER DATABASE " + quoteIdent(building) + " RENAME TO " + quoteIdent(tmpl));
  lock.exec("ALTER DATABASE " + quoteIdent(tmpl) + " WITH is_template true");
}

std::vector<std::string>& ownedDatabases() {
  static std::vector<std::string> names;
  return names;
}

// Runs from atexit, where an escaping exception would terminate the process, so errors are only
// printed.
void dropOwnedDatabases() {
  try {
    pqxx::connection admin(ClusterAdmin().ConnectionString());
    pqxx::nontransaction q(admin);
    for (const auto& name : ownedDatabases()) {
      q.exec("DROP DATABASE IF EXISTS " + quoteIdent(name) + " WITH (FORCE)");
    }
  } catch (const std::exception& e) {
    std::cerr << "test database: cleanup failed: " << e.what() << "\n";
  }
}

void createFrom(pqxx::connection& admin, const std::string& name, const std::string& tmpl) {
  // A concurrent CREATE DATABASE from the same template can briefly see the source
  // in use; retry for a few seconds.
  for (int attempt = 0;; ++attempt) {
    try {
      pqxx::nontransaction q(admin);
      // Clears a database left by an earlier process that had the same id.
      q.exec("DROP DATABASE IF EXISTS " + quoteIdent(name) + " WITH (FORCE)");
      // Without a TEMPLATE clause the server copies its default, template1.
      q.exec("CREATE DATABASE " + quoteIdent(name) + (tmpl.empty() ? "" : " TEMPLATE " + quoteIdent(tmpl)));
      break;
    } catch (const std::exception& e) {
      // Attempts run from 0 to 50, so a lasting error is rethrown after 51 tries and about 5
      // seconds of sleeping.
      if (attempt >= 50) {
        throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // The list must exist before the exit hook is registered, so that it is destroyed
  // after the hook has run.
  ownedDatabases().push_back(name);
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(dropOwnedDatabases); });
}

}  // namespace

std::string DatabaseInfo::ConnectionString() const {
  return fmt::format("host={} port={} user={} dbname={} sslmode=disable", config::ConnInfoValue(host), port,
                     config::ConnInfoValue(user), config::ConnInfoValue(name));
}

std::string DatabaseInfo::URL() const {
  return fmt::format("postgres://{}@{}:{}/{}?sslmode=disable", user, host, port, name);
}

DatabaseInfo ClusterAdmin() {
  DatabaseInfo info;
  info.host = detail::EnvOr("KORVANE_PG_HOST", "127.0.0.1");
  info.port = std::stoi(detail::EnvOr("KORVANE_PG_PORT", "55432"));
  info.user = detail::EnvOr("KORVANE_PG_USER", "postgres");
  info.name = "postgres";
  return info;
}

// The initialiser of a function-local static runs once, even with several threads calling, so
// every caller gets a reference to the same object.
const DatabaseInfo& TestDatabase() {
  static const DatabaseInfo info = [] {
    DatabaseInfo db = ClusterAdmin();
    try {
      pqxx::connection admin(db.ConnectionString());
      dropStaleDatabases(admin);
      const std::string tmpl = "korvane_tmpl_" + migrationsKey();
      ensureTemplate(admin, tmpl);
      // The name changes only after the admin connection is open, since db pointed at the
      // maintenance database until now.
      db.name = fmt::format("{}_{}", binaryName(), getpid());
      createFrom(admin, db.name, tmpl);
    } catch (const std::exception& e) {
      abortRun(e.what());
    }
    return db;
  }();
  return info;
}

DatabaseInfo CreateEmptyDatabase(std::string_view suffix) {
  DatabaseInfo db = ClusterAdmin();
  try {
    pqxx::connection admin(db.ConnectionString());
    // The "_test_<pid>" ending lets dropStaleDatabases find this database if the process dies
    // before its exit hook.
    db.name = fmt::format("{}_{}_test_{}", binaryName(), suffix, getpid());
    createFrom(admin, db.name, "");
    pqxx::connection conn(db.ConnectionString());
    pqxx::nontransaction q(conn);
    q.exec("SET client_min_messages = warning");
    q.exec("CREATE EXTENSION IF NOT EXISTS postgis");
  } catch (const std::exception& e) {
    abortRun(e.what());
  }
  return db;
}

// Each call opens its own connection, so session state such as SET or a temporary table does not
// carry over to the next.
void ExecSQL(std::string_view sql) {
  pqxx::connection conn(TestDatabase().ConnectionString());
  pqxx::nontransaction q(conn);
  q.exec(std::string(sql));
}

std::vector<std::vector<std::optional<std::string>>> QueryRows(std::string_view sql) {
  pqxx::connection conn(TestDatabase().ConnectionString());
  pqxx::nontransaction q(conn);
  std::vector<std::vector<std::optional<std::string>>> out;
  for (const auto& row : q.exec(std::string(sql))) {
    auto& cells = out.emplace_back();
    for (const auto& f : row) {
      cells.push_back(f.is_null() ? std::nullopt : std::optional<std::string>(f.c_str()));
    }
  }
  return out;
}

// Needs at least one table. Each name is quoted whole, so "a.b" would mean a table with a dot in
// its name. CASCADE also empties tables whose foreign keys refer to the listed ones.
void TruncateTables(std::initializer_list<std::string_view> tables) {
  std::string list;
  for (auto t : tables) {
    if (!list.empty()) list += ", ";
    list += quoteIdent(t);
  }
  ExecSQL("TRUNCATE " + list + " RESTART IDENTITY CASCADE");
}

// The FILTER ends each matching session and counts it only if it is gone within 30 seconds. The
// query leaves out its own backend, and LIKE is case-sensitive, so only statements beginning with
// upper-case COPY match.
int TerminateCopySessions() {
  pqxx::connection admin(TestDatabase().ConnectionString());
  pqxx::nontransaction q(admin);
  return q
      .exec1(
          "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, 30000)) FROM pg_stat_activity"
          " WHERE datname = current_database() AND pid <> pg_backend_pid() AND state = 'active'"
          " AND query LIKE 'COPY %'")[0]
      .as<int>();
}

}  // namespace korvane::testsupport
