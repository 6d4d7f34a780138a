/*
 * Carries out one migration run and returns its exit code: 0 for success, 1 for a failure, 2 for a
 * bad command line. Run parses the flags, chooses the database, connects, makes sure the
 * bookkeeping table exists, and reads the applied names, which findPendingMigrations needs to work
 * out what is left. It then prints the status or passes that list to applyPending or
 * baselinePending. Messages go to the log, lists of files to the output stream.
 */
#include "internal/migrate/run.hpp"

#include "internal/core/context.hpp"
#include "internal/flags/flag_set.hpp"
#include "internal/migrate/database.hpp"
#include "internal/migrate/migration.hpp"
#include "internal/migrate/status.hpp"

namespace korvane::migrate {
namespace {

// The database flags default to empty or 0 because buildConnectionString reads those as not given;
// a real default here would hide the environment variables.
void defineFlags(flags::FlagSet& fs, Settings& s) {
  fs.StringVar(s.dir, "dir", "/usr/share/korvane/migrations", "Path to migrations directory");
  fs.StringVar(s.database_url, "database-url", "", "PostgreSQL connection URL (overrides individual DB_ flags)");
  fs.StringVar(s.db_host, "db-host", "", "Database host (or DB_HOST env)");
  fs.IntVar(s.db_port, "db-port", 0, "Database port (or DB_PORT env)");
  fs.StringVar(s.db_name, "db-name", "", "Database name (or DB_NAME env)");
  fs.StringVar(s.db_user, "db-user", "", "Database user (or DB_USER env)");
  fs.StringVar(s.db_password, "db-password", "", "Database password (or DB_PASSWORD env)");
  fs.StringVar(s.db_sslmode, "db-sslmode", "", "SSL mode (or DB_SSLMODE env)");
  fs.BoolVar(s.dry_run, "dry-run", false, "Show pending migrations without applying");
  fs.BoolVar(s.status, "status", false, "Show migration status and exit");
  // The dash is spelled as its UTF-8 bytes. The space after \x94 must stay: it ends the escape,
  // which would otherwise take in the "e" of "e.g." as another hex digit.
  fs.BoolVar(s.baseline, "baseline", false,
             "Mark every migration in -dir as applied without executing it (use when the schema already "
             "reflects all known migrations \xE2\x80\x94 e.g. existing-bootstrap prod DBs)");
  fs.StringVar(s.baseline_up_to, "baseline-up-to", "",
               "Mark migrations up to and including FILENAME as applied without executing. Newer migrations "
               "are left pending for the next regular apply.");
}

int applyPending(const Program& p, const Settings& s, Database& db, const std::vector<Migration>& pending) {
  if (pending.empty()) {
    p.log.Print("Database is up to date, no pending migrations.");
    return 0;
  }
  if (s.dry_run) {
    p.log.Printf("{} pending migration(s):", pending.size());
    for (const auto& m : pending) {
      p.out << "  - " << m.filename << "\n";
    }
    return 0;
  }
  p.log.Printf("Applying {} migration(s)...", pending.size());
  for (const auto& m : pending) {
    // Later files may build on earlier ones, so the first failure ends the run. If the second of
    // three fails, the first stays committed and recorded, the third is not tried, and the next
    // run starts at the second.
    if (auto st = db.applyMigration(m); !st) {
      p.log.Printf("Migration {} failed: {}", m.filename, st.error());
      return 1;
    }
    p.log.Printf("  Applied: {}", m.filename);
  }
  p.log.Print("All migrations applied successfully.");
  return 0;
}

int baselinePending(const Program& p, const Settings& s, Database& db, const std::vector<Migration>& pending) {
  auto targets = selectBaselineTargets(pending, s.baseline_up_to);
  if (!targets) {
    p.log.Printf("Baseline target selection failed: {}", targets.error());
    return 1;
  }
  // Reached only without a cut-off, since a cut-off that was accepted is itself among the targets.
  if (targets->empty()) {
    p.log.Print("Baseline: no pending migrations to mark.");
    return 0;
  }
  if (s.dry_run) {
    p.log.Printf("Baseline (dry-run): would mark {} migration(s) as applied:", targets->size());
    for (const auto& m : *targets) {
      p.out << "  - " << m.filename << "\n";
    }
    return 0;
  }
  p.log.Printf("Baseline: marking {} migration(s) as applied (no SQL executed)...", targets->size());
  // Each row is recorded on its own, not in one transaction: after a failure the rows already
  // written remain, and a repeated run marks just the rest.
  for (const auto& m : *targets) {
    if (auto st = db.recordBaseline(m); !st) {
      p.log.Printf("Baseline {} failed: {}", m.filename, st.error());
      return 1;
    }
    p.log.Printf("  Baselined: {}", m.filename);
  }
  p.log.Print("Baseline complete. Re-run without --baseline to apply any newer pending migrations.");
  return 0;
}

}  // namespace

int Run(const Program& p, std::span<const std::string> arguments) {
  Settings s;
  flags::FlagSet fs(p.name, [&](std::string_view text) { p.err << text; });
  defineFlags(fs, s);
  // A request for help ends the run successfully; other parse errors give 2. Neither gets as far
  // as the database.
  if (auto st = fs.Parse(arguments); !st) {
    return st.error().Is(flags::kErrHelp) ? 0 : 2;
  }

  const auto connection_string = buildConnectionString(s, p.getenv);
  if (!connection_string) {
    p.log.Print(
        "No database connection configured. Set DB_HOST/DB_NAME/DB_USER/DB_PASSWORD env vars or use "
        "-database-url flag.");
    return 1;
  }
  auto db = Database::Open(*connection_string);
  if (!db) {
    p.log.Printf("Failed to open database: {}", db.error());
    return 1;
  }

  // One deadline for every database step from here on.
  const core::Context ctx = core::Context::Background().WithTimeout(p.deadline);
  if (auto st = (*db)->Connect(ctx); !st) {
    p.log.Printf("Failed to connect to database: {}", st.error());
    return 1;
  }
  // Must come before the applied names are read, as that query needs the table. It runs for
  // -status and -dry-run too, so even those create the table in a new database.
  if (auto st = (*db)->EnsureTable(); !st) {
    p.log.Printf("Failed to create migrations table: {}", st.error());
    return 1;
  }
  auto applied = (*db)->getAppliedMigrations();
  if (!applied) {
    p.log.Printf("Failed to read applied migrations: {}", applied.error());
    return 1;
  }
  auto pending = findPendingMigrations(s.dir, *applied);
  if (!pending) {
    p.log.Printf("Failed to read migrations directory: {}", pending.error());
    return 1;
  }

  // Tested first, so -status wins over the baseline flags and nothing is applied or marked.
  if (s.status) {
    printStatus(p.out, *applied, *pending);
    return 0;
  }
  // Either baseline flag alone leads to baselinePending: -baseline leaves the cut-off empty, which
  // selects every pending file, while -baseline-up-to supplies one.
  if (!s.baseline && s.baseline_up_to.empty()) {
    return applyPending(p, s, **db, *pending);
  }
  if (s.baseline && !s.baseline_up_to.empty()) {
    p.log.Print("--baseline and --baseline-up-to are mutually exclusive");
    return 1;
  }
  return baselinePending(p, s, **db, *pending);
}

}  // namespace korvane::migrate
