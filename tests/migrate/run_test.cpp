// The migrate program end to end against the local PostgreSQL: each test gets empty
// databases of its own and a temporary directory of small migration files.
#include "internal/migrate/run.hpp"

#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/migrate/migration.hpp"
#include "tests/migrate/temp_dir.hpp"
#include "tests/support/migrations.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::migrate {
namespace {

using testsupport::CreateEmptyDatabase;
using testsupport::DatabaseInfo;
using Env = std::map<std::string, std::string, std::less<>>;

struct Outcome {
  // Overwritten by Run's result. The tests expect 0, 1 or 2, so -1 cannot pass for a finished run.
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> log;  // lines without their date prefix and line feed
};

// Calls Run in this process with its surroundings replaced: variables from `env`, both streams and
// the log kept in strings. `args` starts with the first flag, without a program name. Without a
// deadline argument kRunDeadline applies.
Outcome runMigrate(std::vector<std::string> args, const Env& env = {}, core::Duration deadline = kRunDeadline) {
  Outcome o;
  std::ostringstream out;
  std::ostringstream err;
  const logging::PlainLogger logger(
      [&](std::string_view line) {
        // The date, a blank, the time and another blank: 10 + 1 + 8 + 1 = 20 characters, which
        // substr drops below. The 21st character it leaves out is the line feed.
        static const std::regex kPrefix(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
        const std::string text(line);
        EXPECT_TRUE(std::regex_search(text, kPrefix)) << text;
        // ASSERT returns from just the lambda, not the test: the line is then missing from o.log
        // while Run goes on.
        ASSERT_TRUE(text.ends_with("\n"));
        o.log.push_back(text.substr(20, text.size() - 21));
      },
      [] { return core::TimePoint{}; });
  const Program program{
      .name = "migrate",
      .getenv =
          [&](std::string_view name) {
            // This lookup sees `env` alone: a name absent there reads as empty, even if the shell
            // that started the tests has it set.
            auto it = env.find(name);
            return it == env.end() ? std::string() : it->second;
          },
      .out = out,
      .err = err,
      .log = logger,
      .deadline = deadline,
  };
  o.status = Run(program, args);
  o.out = out.str();
  o.err = err.str();
  return o;
}

// Opens a connection of its own after the run, so it sees committed rows only. The query throws
// when schema_migrations does not exist, hence an empty result also means that the table is there.
std::vector<std::string> appliedNames(const DatabaseInfo& db) {
  pqxx::connection conn(db.ConnectionString());
  pqxx::nontransaction q(conn);
  std::vector<std::string> names;
  for (const auto& row : q.exec("SELECT filename FROM schema_migrations ORDER BY filename")) {
    names.push_back(row[0].as<std::string>());
  }
  return names;
}

bool relationExists(const DatabaseInfo& db, const std::string& name) {
  pqxx::connection conn(db.ConnectionString());
  pqxx::nontransaction q(conn);
  // to_regclass gives NULL for an unknown name where a cast would raise an error, so a missing
  // table is an answer and not an exception.
  return !q.exec_params1("SELECT to_regclass($1) IS NULL", name)[0].as<bool>();
}

std::string runScalar(const DatabaseInfo& db, const std::string& sql) {
  pqxx::connection conn(db.ConnectionString());
  pqxx::nontransaction q(conn);
  // exec1 throws unless the query returns exactly one row. The value comes back as text, so
  // callers compare a count with "1".
  return q.exec1(sql)[0].as<std::string>();
}

std::string readFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes unchanged, as the checksum is taken over them.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Lines = std::vector<std::string>;

// Three files that create t1, t2 and t3.
void writeThree(const TempDir& dir) {
  dir.Write("001_a.sql", "CREATE TABLE t1 (id int);\nINSERT INTO t1 VALUES (1);\n");
  dir.Write("002_b.sql", "CREATE TABLE t2 (id int);");
  dir.Write("003_c.sql", "CREATE TABLE t3 (id int);");
}

TEST(RunTest, ProjectMigrationsOnEmptyDatabase) {
  const auto db = CreateEmptyDatabase("project");
  const std::string source_dir = std::string(KORVANE_SOURCE_DIR) + "/migrations";
  const auto files = testsupport::MigrationFiles();
  ASSERT_FALSE(files.empty());

  auto first = runMigrate({"-dir", source_dir, "-database-url", db.ConnectionString()});
  ASSERT_EQ(first.status, 0) << ::testing::PrintToString(first.log);
  // Built from the directory, so a new migration needs no change here; it does rely on
  // MigrationFiles returning the files in the order the runner applies them.
  Lines want{fmt::format("Applying {} migration(s)...", files.size())};
  for (const auto& f : files) want.push_back("  Applied: " + f.filename().string());
  want.push_back("All migrations applied successfully.");
  EXPECT_EQ(first.log, want);
  EXPECT_EQ(first.out, "");

  // Every file recorded with the SHA-256 of its bytes.
  pqxx::connection conn(db.ConnectionString());
  pqxx::nontransaction q(conn);
  const auto rows = q.exec("SELECT filename, checksum FROM schema_migrations ORDER BY filename");
  // ASSERT, because the loop indexes `rows` by position in `files`.
  ASSERT_EQ(rows.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(rows[i][0].as<std::string>(), files[i].filename().string());
    EXPECT_EQ(rows[i][1].as<std::string>(), checksumOf(readFile(files[i])));
  }

  // The first run gave flags as `-dir value` and a key/value string; this one uses `--dir=value`
  // and a URL. Both must reach the same database, or the files would be pending again.
  auto second = runMigrate({"--dir=" + source_dir, "--database-url=" + db.URL()});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.log, Lines{"Database is up to date, no pending migrations."});

  auto status = runMigrate({"-status", "-dir", source_dir, "-database-url", db.ConnectionString()});
  EXPECT_EQ(status.status, 0);
  EXPECT_TRUE(status.out.starts_with(fmt::format("Applied migrations: {}\n", files.size()))) << status.out;
  EXPECT_TRUE(status.out.ends_with("Pending migrations: 0\nDatabase is up to date.\n")) << status.out;
  EXPECT_TRUE(status.log.empty());
}

TEST(RunTest, TestSupportBuildsDatabasesWithTheRunner) {
  const auto db = CreateEmptyDatabase("support");
  testsupport::ApplyMigrations(db.ConnectionString());
  EXPECT_EQ(appliedNames(db).size(), testsupport::MigrationFiles().size());
  EXPECT_TRUE(relationExists(db, "telia_af34_cache"));
  // A second call finds nothing to do.
  testsupport::ApplyMigrations(db.ConnectionString());
  EXPECT_EQ(appliedNames(db).size(), testsupport::MigrationFiles().size());
}

TEST(RunTest, FailingFileLeavesNoRowAndNoChange) {
  using namespace std::string_literals;
  struct Case {
    const char* label;
    // std::string and not const char*, which would end at the NUL byte. The two lines before it
    // are 26 and 27 bytes long, which gives offset 53 counted from zero.
    std::string second_file;
    std::string error_part;  // in the failure line, after "execute SQL: "
  } cases[] = {
      {"statement fails", "CREATE TABLE t2 (id int);\nINSERT INTO t1 VALUES (2);\nSELECT * FROM no_such_table;\n",
       "no_such_table"},
      // The server would run the SQL up to the NUL byte, and the whole file would be
      // recorded as applied.
      {"file holds a NUL byte", "CREATE TABLE t2 (id int);\nINSERT INTO t1 VALUES (2);\n\0SELECT 1;\n"s,
       "file holds a NUL byte at offset 53"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto db = CreateEmptyDatabase(fmt::format("failing{}", n++));
    TempDir dir;
    writeThree(dir);
    dir.Write("002_b.sql", c.second_file);
    const std::vector<std::string> args{"-dir", dir.String(), "-database-url", db.ConnectionString()};

    auto failed = runMigrate(args);
    EXPECT_EQ(failed.status, 1);
    // Three lines and no more: the run stops at the failure and says nothing of 003_c.sql. ASSERT
    // guards the indexes below.
    ASSERT_EQ(failed.log.size(), 3u) << ::testing::PrintToString(failed.log);
    EXPECT_EQ(failed.log[0], "Applying 3 migration(s)...");
    EXPECT_EQ(failed.log[1], "  Applied: 001_a.sql");
    EXPECT_TRUE(failed.log[2].starts_with("Migration 002_b.sql failed: execute SQL: ")) << failed.log[2];
    EXPECT_NE(failed.log[2].find(c.error_part), std::string::npos) << failed.log[2];
    // PostgreSQL can add lines to its error text that quote the statement, yet the logged message
    // must hold no line feed.
    EXPECT_EQ(failed.log[2].find('\n'), std::string::npos);

    // The earlier file stays applied; the failed one left neither its row nor its
    // changes; the later one never ran.
    EXPECT_EQ(appliedNames(db), (Lines{"001_a.sql"}));
    EXPECT_TRUE(relationExists(db, "t1"));
    // The 1 is the row from 001_a.sql; 2 would mean that the INSERT in the failed file was kept.
    EXPECT_EQ(runScalar(db, "SELECT count(*) FROM t1"), "1");
    EXPECT_FALSE(relationExists(db, "t2"));
    EXPECT_FALSE(relationExists(db, "t3"));

    // The next run starts with the failed file.
    dir.Write("002_b.sql", "CREATE TABLE t2 (id int);");
    auto fixed = runMigrate(args);
    EXPECT_EQ(fixed.status, 0);
    EXPECT_EQ(fixed.log, (Lines{"Applying 2 migration(s)...", "  Applied: 002_b.sql", "  Applied: 003_c.sql",
                                "All migrations applied successfully."}));
    EXPECT_EQ(appliedNames(db), (Lines{"001_a.sql", "002_b.sql", "003_c.sql"}));
  }
}

TEST(RunTest, DryRunChangesNothing) {
  const auto db = CreateEmptyDatabase("dryrun");
  TempDir dir;
  writeThree(dir);
  auto o = runMigrate({"-dir", dir.String(), "-database-url", db.ConnectionString(), "-dry-run"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.log, Lines{"3 pending migration(s):"});
  // The count goes to the log and the names to `out`, one per line.
  EXPECT_EQ(o.out, "  - 001_a.sql\n  - 002_b.sql\n  - 003_c.sql\n");
  // Even a dry run creates the bookkeeping table; it just adds no rows and runs no file.
  EXPECT_TRUE(relationExists(db, "schema_migrations"));
  EXPECT_TRUE(appliedNames(db).empty());
  EXPECT_FALSE(relationExists(db, "t1"));
}

TEST(RunTest, Baseline) {
  const auto db = CreateEmptyDatabase("baseline");
  TempDir dir;
  writeThree(dir);
  const std::vector<std::string> base{"-dir", dir.String(), "-database-url", db.ConnectionString()};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return runMigrate(args);
  };

  // The cases share one database and build on each other, so their order matters: marking up to
  // 002_b.sql leaves one file pending, the regular run applies that one, and the last case then
  // finds none. The cases that fail or only list leave the rows as they were.
  struct Case {
    const char* label;
    std::vector<std::string> extra;
    int status;
    Lines log;
    std::string out;
    Lines applied_after;
  } cases[] = {
      {"baseline with dry run lists and records nothing",
       {"-baseline", "-dry-run"},
       0,
       {"Baseline (dry-run): would mark 3 migration(s) as applied:"},
       "  - 001_a.sql\n  - 002_b.sql\n  - 003_c.sql\n",
       {}},
      {"both baseline modes at once",
       {"-baseline", "-baseline-up-to", "002_b.sql"},
       1,
       {"--baseline and --baseline-up-to are mutually exclusive"},
       "",
       {}},
      {"cut-off missing from the directory",
       {"-baseline-up-to", "004_d.sql"},
       1,
       {"Baseline target selection failed: baseline cutoff \"004_d.sql\" not found in migrations directory (or "
        "already applied)"},
       "",
       {}},
      {"up to the second of three",
       {"--baseline-up-to=002_b.sql"},
       0,
       {"Baseline: marking 2 migration(s) as applied (no SQL executed)...", "  Baselined: 001_a.sql",
        "  Baselined: 002_b.sql",
        "Baseline complete. Re-run without --baseline to apply any newer pending migrations."},
       "",
       {"001_a.sql", "002_b.sql"}},
      {"cut-off already applied",
       {"-baseline-up-to", "001_a.sql"},
       1,
       {"Baseline target selection failed: baseline cutoff \"001_a.sql\" not found in migrations directory (or "
        "already applied)"},
       "",
       {"001_a.sql", "002_b.sql"}},
      {"the rest is applied by a regular run",
       {},
       0,
       {"Applying 1 migration(s)...", "  Applied: 003_c.sql", "All migrations applied successfully."},
       "",
       {"001_a.sql", "002_b.sql", "003_c.sql"}},
      {"nothing left to mark",
       {"-baseline"},
       0,
       {"Baseline: no pending migrations to mark."},
       "",
       {"001_a.sql", "002_b.sql", "003_c.sql"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto o = with(c.extra);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.log, c.log);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(appliedNames(db), c.applied_after);
  }
  // Baselined files were recorded, not run.
  EXPECT_FALSE(relationExists(db, "t1"));
  EXPECT_FALSE(relationExists(db, "t2"));
  // 003_c.sql was pending after the partial baseline, so the regular run executed it.
  EXPECT_TRUE(relationExists(db, "t3"));

  // A whole baseline of a fresh database.
  const auto other = CreateEmptyDatabase("baseline_all");
  auto all = runMigrate({"-dir", dir.String(), "-database-url", other.ConnectionString(), "-baseline"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.log.front(), "Baseline: marking 3 migration(s) as applied (no SQL executed)...");
  EXPECT_EQ(appliedNames(other), (Lines{"001_a.sql", "002_b.sql", "003_c.sql"}));
  EXPECT_FALSE(relationExists(other, "t1"));
}

TEST(RunTest, RenamedFileIsPendingAgainEditedFileIsNot) {
  const auto db = CreateEmptyDatabase("rename");
  TempDir dir;
  // IF NOT EXISTS, because this file runs a second time under its new name while t1 is already
  // there.
  dir.Write("001_a.sql", "CREATE TABLE IF NOT EXISTS t1 (id int);");
  dir.Write("002_b.sql", "CREATE TABLE t2 (id int);");
  const std::vector<std::string> args{"-dir", dir.String(), "-database-url", db.ConnectionString()};
  ASSERT_EQ(runMigrate(args).status, 0);

  // Would fail if it ran. Status 0 below shows that a recorded name is enough to skip a file,
  // although its content has changed.
  dir.Write("002_b.sql", "SELECT * FROM no_such_table;");
  std::filesystem::rename(dir.Path() / "001_a.sql", dir.Path() / "001_a_renamed.sql");
  auto o = runMigrate(args);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.log, (Lines{"Applying 1 migration(s)...", "  Applied: 001_a_renamed.sql",
                          "All migrations applied successfully."}));
  // The renamed file adds a row and the old row stays, so two files leave three rows.
  EXPECT_EQ(appliedNames(db), (Lines{"001_a.sql", "001_a_renamed.sql", "002_b.sql"}));
}

TEST(RunTest, StatusCreatesTheTableAndListsEverythingPending) {
  const auto db = CreateEmptyDatabase("status");
  TempDir dir;
  writeThree(dir);
  // Mode flags besides -status are ignored; so are words after the flags.
  auto o = runMigrate(
      {"-status", "-baseline", "-dir", dir.String(), "-database-url", db.ConnectionString(), "extra", "-bogus"});
  // -bogus alone would be an undefined flag and end with status 2, but parsing stops at the first
  // word that is no flag, `extra`.
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "Applied migrations: 0\nPending migrations: 3\n  [pending] 001_a.sql\n  [pending] 002_b.sql\n"
            "  [pending] 003_c.sql\n");
  EXPECT_TRUE(o.log.empty());
  EXPECT_TRUE(relationExists(db, "schema_migrations"));
  EXPECT_TRUE(appliedNames(db).empty());
}

TEST(RunTest, ConnectionSettings) {
  const auto db = CreateEmptyDatabase("conn");
  TempDir dir;
  dir.Write("001_a.sql", "CREATE TABLE t1 (id int);");
  const Env individual{{"DB_HOST", db.host},
                       {"DB_PORT", std::to_string(db.port)},
                       {"DB_USER", db.user},
                       {"DB_NAME", db.name},
                       {"DB_SSLMODE", "disable"}};

  // DATABASE_URL wins over every individual flag.
  auto via_env_url = runMigrate({"-dir", dir.String(), "-dry-run", "-db-host", "elsewhere.invalid", "-db-port", "1"},
                                Env{{"DATABASE_URL", db.URL()}});
  // A dry run: 001_a.sql stays pending for the next call, which applies it. The flags name a host
  // that cannot resolve, so success can only come from the URL.
  EXPECT_EQ(via_env_url.status, 0) << ::testing::PrintToString(via_env_url.log);

  // A password that looks like more settings reaches no other server (the local
  // cluster trusts loopback, so any password gets in).
  Env tricky = individual;
  // Read as settings, these would send the connection to a host that does not exist, and the
  // status would be 1.
  tricky["DB_PASSWORD"] = "secret host=elsewhere.invalid port=1";
  auto quoted = runMigrate({"-dir", dir.String()}, tricky);
  EXPECT_EQ(quoted.status, 0) << ::testing::PrintToString(quoted.log);
  EXPECT_EQ(appliedNames(db), Lines{"001_a.sql"});

  // Flags win over the variables; a missing password alone is fine.
  auto flags_win = runMigrate({"-dir", dir.String(), "-db-host", db.host, "-db-port", std::to_string(db.port),
                               "-db-user", db.user, "-db-name", db.name, "-db-sslmode", "disable"},
                              Env{{"DB_HOST", "elsewhere.invalid"}, {"DB_NAME", "nothing"}, {"DB_SSLMODE", "require"}});
  EXPECT_EQ(flags_win.status, 0) << ::testing::PrintToString(flags_win.log);
  // The previous call applied the one file, so this answer shows that the flags led to the same
  // database.
  EXPECT_EQ(flags_win.log, Lines{"Database is up to date, no pending migrations."});

  struct Case {
    const char* label;
    std::vector<std::string> args;
    Env env;
    std::string log_prefix;
  } cases[] = {
      {"nothing configured",
       {},
       {{"DB_PASSWORD", "p"}, {"DB_PORT", "5432"}},
       "No database connection configured. Set DB_HOST/DB_NAME/DB_USER/DB_PASSWORD env vars or use -database-url "
       "flag."},
      {"no database name", {"-db-host", "h", "-db-user", "u"}, {}, "No database connection configured."},
      {"malformed connection string", {"-database-url", "host=127.0.0.1 port"}, {}, "Failed to open database: "},
      // libpq's reason quotes the text around the fault, which may be the password.
      {"bad escape in a URL password",
       {"-database-url", "postgres://admin:S3cr%ZZet@db/prod"},
       {},
       "Failed to open database: invalid connection string"},
      {"bare blank in a key/value password",
       {"-database-url", "host=db user=admin password=S3cr et dbname=prod"},
       {},
       "Failed to open database: invalid connection string"},
      {"nobody listening",
       {"-database-url", fmt::format("host=127.0.0.1 port=1 dbname={} user={} sslmode=disable", db.name, db.user)},
       {},
       "Failed to connect to database: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"-dir", dir.String()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = runMigrate(args, c.env);
    EXPECT_EQ(o.status, 1);
    // One line: the run ends there and never gets as far as the migrations.
    ASSERT_EQ(o.log.size(), 1u) << ::testing::PrintToString(o.log);
    EXPECT_TRUE(o.log[0].starts_with(c.log_prefix)) << o.log[0];
    // The two passwords that sit in malformed connection strings start with S3cr; the check runs
    // for each case and covers the text after the compared prefix.
    EXPECT_EQ(o.log[0].find("S3cr"), std::string::npos) << o.log[0];
  }
}

TEST(RunTest, DirectoryErrorsAreFatal) {
  const auto db = CreateEmptyDatabase("dir");
  auto o = runMigrate({"-dir", "/nonexistent/korvane/migrations", "-database-url", db.ConnectionString()});
  EXPECT_EQ(o.status, 1);
  // The part after the first colon is the error of findPendingMigrations; the program puts its own
  // words in front.
  EXPECT_EQ(o.log, Lines{"Failed to read migrations directory: cannot read migrations directory "
                         "/nonexistent/korvane/migrations: open /nonexistent/korvane/migrations: No such file or "
                         "directory"});
}

TEST(RunTest, DeadlineEndsARunningStatement) {
  const auto db = CreateEmptyDatabase("deadline");
  TempDir dir;
  // The table is created before the sleep, so the check at the end can show that it was rolled
  // back.
  dir.Write("001_slow.sql", "CREATE TABLE t1 (id int);\nSELECT pg_sleep(60);\n");
  dir.Write("002_b.sql", "CREATE TABLE t2 (id int);");
  // Three seconds have to cover the way to the sleep, since the `Applying` line is expected, and
  // are far below the 60 the statement would take.
  auto o = runMigrate({"-dir", dir.String(), "-database-url", db.ConnectionString()}, {}, std::chrono::seconds(3));
  EXPECT_EQ(o.status, 1);
  // No line about 002_b.sql: a deadline ends the whole run, as a failing statement does.
  EXPECT_EQ(o.log, (Lines{"Applying 2 migration(s)...",
                          "Migration 001_slow.sql failed: execute SQL: context deadline exceeded"}));
  EXPECT_TRUE(appliedNames(db).empty());
  EXPECT_FALSE(relationExists(db, "t1"));
}

TEST(RunTest, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_prefix;
  } cases[] = {
      {{"-nope"}, 2, "flag provided but not defined: -nope\nUsage of migrate:\n  -baseline\n"},
      {{"-db-port", "five"}, 2, "invalid value \"five\" for flag -db-port: parse error\nUsage of migrate:\n"},
      {{"-status=maybe"}, 2, "invalid boolean value \"maybe\" for -status: parse error\n"},
      {{"-dir"}, 2, "flag needs an argument: -dir\n"},
      {{"-h"}, 0, "Usage of migrate:\n  -baseline\n"},
      {{"--help"}, 0, "Usage of migrate:\n  -baseline\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    // No variables and no database are needed: flags are parsed first, and a run that got further
    // would log that no connection is configured.
    auto o = runMigrate(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(o.err.starts_with(c.err_prefix)) << o.err;
    // The usage text follows the message in each case, and for -h and --help it stands alone with
    // status 0.
    EXPECT_NE(o.err.find("  -dir string\n    \tPath to migrations directory (default "
                         "\"/usr/share/korvane/migrations\")\n"),
              std::string::npos);
    EXPECT_TRUE(o.log.empty());
    EXPECT_EQ(o.out, "");
  }
}

// A database whose ctype cannot upper-case å, ä and ö is refused before anything is
// created; the same files pass on a UTF-8 locale (ProjectMigrationsOnEmptyDatabase).
TEST(RunTest, RefusesDatabaseWithoutSwedishCaseMapping) {
  const auto admin = testsupport::ClusterAdmin();
  DatabaseInfo db = admin;
  // The process id keeps the name apart from that of another test process on the same cluster.
  db.name = fmt::format("migrate_test_cctype_test_{}", getpid());
  pqxx::connection admin_conn(admin.ConnectionString());
  {
    // CREATE and DROP DATABASE cannot run inside a transaction block, so this is a nontransaction.
    // Its scope ends before `drop` needs the connection, which takes one transaction object at a
    // time.
    pqxx::nontransaction q(admin_conn);
    q.exec("DROP DATABASE IF EXISTS " + db.name);
    // template0, because other templates accept no locale that differs from their own.
    q.exec("CREATE DATABASE " + db.name + " TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'");
  }
  // Removes the database also when an ASSERT returns early. Declared after admin_conn, it is
  // destroyed first, while that connection is still open.
  struct Drop {
    pqxx::connection& conn;
    std::string name;
    ~Drop() {
      pqxx::nontransaction q(conn);
      // FORCE ends sessions that are still connected; without it the DROP would fail on them.
      q.exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    }
  } drop{admin_conn, db.name};

  auto o =
      runMigrate({"-dir", std::string(KORVANE_SOURCE_DIR) + "/migrations", "-database-url", db.ConnectionString()});
  EXPECT_EQ(o.status, 1);
  ASSERT_EQ(o.log.size(), 2u) << ::testing::PrintToString(o.log);
  EXPECT_TRUE(o.log[1].starts_with("Migration 0001_database_prerequisites.sql failed: execute SQL: ")) << o.log[1];
  EXPECT_NE(o.log[1].find("has ctype C which cannot upper-case å, ä and ö"), std::string::npos) << o.log[1];
  EXPECT_TRUE(appliedNames(db).empty());
  EXPECT_FALSE(relationExists(db, "cached_nodes"));
  // The refused file leaves no extension behind either; runScalar returns the count as text.
  EXPECT_EQ(runScalar(db, "SELECT count(*) FROM pg_extension WHERE extname = 'postgis'"), "0");
}

}  // namespace
}  // namespace korvane::migrate
