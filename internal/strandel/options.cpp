/*
 * Declares the flags and turns their values into decisions: which mode runs, and which of flag,
 * environment variable or built-in default supplies a setting. defineFlags has to run before
 * parsing, and the other functions expect Options after it. connectionHasPassword leaves the
 * reading of the connection text to libpq, so that both of its forms are covered.
 */
#include "internal/strandel/options.hpp"

#include <libpq-fe.h>

#include <cstring>

namespace korvane::strandel {

// The defaults given here are the ones that count: batch is 0 in a plain Options and becomes 500
// through this call.
void defineFlags(flags::FlagSet& fs, Options& o) {
  fs.StringVar(o.file, "file", "", "Path to CSV file (required; address list in BFF mode)");
  fs.StringVar(o.db, "db", "", "PostgreSQL connection string (default: $DATABASE_URL)");
  fs.StringVar(o.source, "source", "csv", "Source label stored in the source column");
  fs.BoolVar(o.dry_run, "dry-run", false, "Parse CSV and print summary without writing to DB");
  fs.IntVar(o.batch, "batch", 500, "Rows per transaction");
  fs.BoolVar(o.bff, "bff", false, "Use BFF live API instead of CSV file");
  fs.StringVar(o.bff_user, "bff-user", "", "BFF username (default: $TWF_BFF_USER)");
  fs.StringVar(o.bff_pass, "bff-pass", "", "BFF password (default: $TWF_BFF_PASS)");
  fs.StringVar(o.bff_session, "bff-session", "",
               "Session cache file (default: $TWF_BFF_SESSION_FILE, or .twf_session.json if unset)");
  fs.BoolVar(o.headless, "headless", true, "Run Chrome headless");
  fs.BoolVar(o.queue, "queue", false, "Process the BFF lookup queue (drain and exit)");
  fs.BoolVar(o.daemon, "daemon", false, "Run BFF queue worker as persistent daemon (LISTEN/NOTIFY + polling)");
  fs.BoolVar(o.queue_via_bff, "queue-via-bff", false,
             "Use the legacy Chrome/BFF fetcher for queue processing (dormant path; native AF34 SOAP is the "
             "default)");
}

Mode selectMode(const Options& o) {
  // The queue flags outrank -bff. -queue-via-bff selects nothing by itself: without -queue or
  // -daemon the run is still an import.
  if (o.queue || o.daemon) {
    return o.queue_via_bff ? Mode::PortalQueueWorker : Mode::NativeQueueWorker;
  }
  return o.bff ? Mode::PortalImport : Mode::CSVImport;
}

std::string flagOrEnv(std::string_view flag_value, std::string_view variable, const config::Environment& env) {
  if (!flag_value.empty()) {
    return std::string(flag_value);
  }
  // The reader wants a sink for its messages; this one drops them.
  const config::EnvReader reader(env, [](std::string_view) {});
  return reader.getEnv(variable, "");
}

std::string resolveBFFSession(const Options& o, const config::Environment& env) {
  std::string path = flagOrEnv(o.bff_session, kEnvBFFSessionFile, env);
  return path.empty() ? std::string(kDefaultBFFSessionFile) : path;
}

bool connectionHasPassword(const std::string& dsn) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(dsn.c_str(), &message);
  // A text that cannot be parsed yields null, and the message libpq allocated for it has to be
  // released with PQfreemem.
  if (options == nullptr) {
    PQfreemem(message);
    return false;
  }
  bool found = false;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // libpq lists the options it knows whether or not the text sets them, with a null value for
    // those left out. An empty "password=" counts as no password.
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') {
      found = true;
    }
  }
  PQconninfoFree(options);
  return found;
}

}  // namespace korvane::strandel
