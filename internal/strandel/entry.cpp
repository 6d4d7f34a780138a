// strandel's entry: flags, fall-backs, the mode, the database when the mode needs
// it, and the hand-over. Every fatal message ends the run with status 1.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "internal/backend/telia/client.hpp"
#include "internal/config/config.hpp"
#include "internal/core/text.hpp"
#include "internal/strandel/bff_mode.hpp"
#include "internal/strandel/csv_mode.hpp"
#include "internal/strandel/database.hpp"
#include "internal/strandel/options.hpp"
#include "internal/strandel/program.hpp"

namespace korvane::strandel {
namespace {

constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;

// Returns the status instead of ending the process, so that a caller can return it directly and
// its local objects, such as an open pool, are still destroyed.
int fatal(const Program& p, std::string_view message) {
  p.log.Print(message);
  return kExitFatal;
}

// Checks the parsed command line beyond what the flag parser knows. Words left after
// the flags would otherwise be dropped silently: "-headless false -dry-run" stops
// at "false" and would write to the database.
bool commandLineUsable(const flags::FlagSet& fs, const Options& o) {
  if (!fs.Args().empty()) {
    std::string words;
    for (const auto& a : fs.Args()) {
      words += " " + core::Quote(a);
    }
    fs.Write(
        fmt::format("unexpected arguments after the flags:{} (a boolean flag takes its value after \"=\", as in "
                    "-headless=false)\n",
                    words));
    fs.Usage();
    return false;
  }
  // Tested for every mode, also for the queue workers, which are not handed the batch size.
  if (o.batch < 1) {
    fs.Write(fmt::format("invalid value \"{}\" for flag -batch: must be at least 1\n", o.batch));
    fs.Usage();
    return false;
  }
  return true;
}

// Anyone on the machine can read a process's arguments. The values are never
// echoed; the warning only names the flags.
void warnVisibleSecrets(const Program& p, const Options& o) {
  std::vector<std::string_view> flags_given;
  std::vector<std::string_view> variables;
  // These fields hold what the flags gave, before any fall-back to the environment, so a password
  // that comes from a variable causes no warning. With both flags given the text reads "-bff-pass
  // and -db".
  if (!o.bff_pass.empty()) {
    flags_given.push_back("-bff-pass");
    variables.push_back("$TWF_BFF_PASS");
  }
  if (!o.db.empty() && connectionHasPassword(o.db)) {
    flags_given.push_back("-db");
    variables.push_back("$DATABASE_URL");
  }
  if (flags_given.empty()) {
    return;
  }
  p.log.Printf("warning: the password given with {} is visible in the process list; use {} instead",
               fmt::join(flags_given, " and "), fmt::join(variables, " and "));
}

// Each of user and password falls back to the environment on its own, so one may come from a flag
// and the other from a variable. A value found in neither place stays empty, and the callers
// refuse to run with it.
bffCredentials credentials(const Program& p, const Options& o) {
  return bffCredentials{
      .Username = flagOrEnv(o.bff_user, kEnvBFFUser, p.env),
      .Password = flagOrEnv(o.bff_pass, kEnvBFFPass, p.env),
      .Headless = o.headless,
      .SessionFile = resolveBFFSession(o, p.env),
  };
}

// The database is opened before the credentials are looked at, so when both are unusable the
// message is about the database. runPortalImport checks in the opposite order.
int runPortalQueueWorker(const Program& p, const Options& o, const std::string& dsn) {
  if (dsn.empty()) {
    return fatal(p, "DATABASE_URL required (use -db flag or $DATABASE_URL)");
  }
  auto db = openDatabase(dsn);
  if (!db) {
    return fatal(p, db.error().Message());
  }
  const bffCredentials creds = credentials(p, o);
  if (creds.Username.empty() || creds.Password.empty()) {
    return fatal(p, "-queue-via-bff requires BFF credentials ($TWF_BFF_USER/$TWF_BFF_PASS)");
  }
  core::Context ctx = core::Context::Background();
  // -daemon wins when -queue is given as well. The daemon form gets the connection text next to
  // the open pool; the form that drains the queue and exits gets an empty text.
  if (o.daemon) {
    if (auto st = p.workers.queue_worker(ctx, **db, dsn, true, creds); !st) {
      return fatal(p, fmt::format("queue daemon: {}", st.error()));
    }
  } else if (auto st = p.workers.queue_worker(ctx, **db, "", false, creds); !st) {
    return fatal(p, fmt::format("queue: {}", st.error()));
  }
  return 0;
}

// Unlike the portal worker it accepts an empty dsn_from_flags, since the configuration can supply
// the connection. Despite its name the argument may also hold the value of $DATABASE_URL, which
// Run has already merged in. Both checks of the Telia settings come before the database is opened,
// so a wrong setup ends the run without a connection.
int runNativeQueueWorker(const Program& p, const Options& o, const std::string& dsn_from_flags) {
  auto cfg = config::LoadFromEnv(p.env, [&](std::string_view line) { p.err << line; });
  if (!cfg) {
    return fatal(p, fmt::format("load config: {}", cfg.error()));
  }
  const config::TeliaConfig& telia_cfg = cfg->Backends.Telia;
  if (!telia_cfg.Enabled || telia_cfg.ClientID.empty()) {
    return fatal(p, "native queue mode requires TELIA_* SOAP config (or use -queue-via-bff)");
  }
  if (!telia_cfg.AF34NativeSearch) {
    return fatal(p,
                 "TELIA_AF34_NATIVE_SEARCH=false: native queue mode disabled; run with -queue-via-bff for the "
                 "legacy fetcher or re-enable the flag");
  }
  // resolveQueueDSN: the configuration's database settings come last.
  const std::string dsn = dsn_from_flags.empty() ? cfg->Database.ConnectionString() : dsn_from_flags;
  auto db = openDatabase(dsn);
  if (!db) {
    return fatal(p, db.error().Message());
  }
  // Held here until the worker returns, because the worker gets the client by reference.
  const auto client = telia::NewClient(telia_cfg);
  core::Context ctx = core::Context::Background();
  if (auto st = p.workers.native_queue_worker(ctx, **db, dsn, *client, o.daemon); !st) {
    return fatal(p, fmt::format("queue (native): {}", st.error()));
  }
  return 0;
}

int runPortalImport(const Program& p, const Options& o, const std::string& dsn) {
  const bffCredentials creds = credentials(p, o);
  if (creds.Username.empty() || creds.Password.empty()) {
    return fatal(p, "BFF mode requires credentials: use -bff-user/-bff-pass or $TWF_BFF_USER/$TWF_BFF_PASS");
  }
  // Stays null in a dry run, and runBFFMode is passed both the null pointer and the flag.
  // Otherwise Run has already made sure that dsn is not empty. The credentials are required in
  // either case.
  std::unique_ptr<pool::Pool> db;
  if (!o.dry_run) {
    auto opened = openDatabase(dsn);
    if (!opened) {
      return fatal(p, opened.error().Message());
    }
    db = std::move(*opened);
  }
  core::Context ctx = core::Context::Background();
  const Console console{p.out, p.log};
  if (auto st = runBFFMode(ctx, console, o.file, db.get(), o.dry_run, o.batch, creds, p.portal); !st) {
    return fatal(p, fmt::format("BFF mode failed: {}", st.error()));
  }
  return 0;
}

}  // namespace

int Run(const Program& p, std::span<const std::string> arguments) {
  Options o;
  flags::FlagSet fs(p.name, [&](std::string_view text) { p.err << text; });
  defineFlags(fs, o);
  if (auto st = fs.Parse(arguments); !st) {
    // A request for help arrives as a parse error too, but counts as success: -h gives 0, an
    // unknown flag 2.
    return st.error().Is(flags::kErrHelp) ? 0 : kExitUsage;
  }
  if (!commandLineUsable(fs, o)) {
    return kExitUsage;
  }
  warnVisibleSecrets(p, o);
  const std::string dsn = flagOrEnv(o.db, kEnvDatabaseURL, p.env);

  // The queue modes return from here, so they do not need -file and deal with an empty dsn
  // themselves. Both imports leave the switch and share the checks below.
  switch (selectMode(o)) {
    case Mode::PortalQueueWorker: return runPortalQueueWorker(p, o, dsn);
    case Mode::NativeQueueWorker: return runNativeQueueWorker(p, o, dsn);
    case Mode::PortalImport:
    case Mode::CSVImport: break;
  }
  if (o.file.empty()) {
    return fatal(p, "-file is required");
  }
  // A dry run passes with an empty dsn, as neither import opens the database then.
  if (!o.dry_run && dsn.empty()) {
    return fatal(p, "DATABASE_URL required (use -db flag or $DATABASE_URL, or -dry-run)");
  }
  // With -queue and -daemon already handled above, this flag alone separates the two imports, in
  // agreement with selectMode.
  if (o.bff) {
    return runPortalImport(p, o, dsn);
  }
  const Console console{p.out, p.log};
  const CSVModeSettings settings{
      .path = o.file, .source = o.source, .dry_run = o.dry_run, .batch = o.batch, .dsn = dsn};
  if (auto st = runCSVMode(console, settings); !st) {
    return fatal(p, st.error().Message());
  }
  return 0;
}

}  // namespace korvane::strandel
