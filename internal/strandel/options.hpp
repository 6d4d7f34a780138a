#pragma once
// strandel's command line: the flags with their help texts and defaults, the
// environment fall-backs, and the choice of mode.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/config/environment.hpp"
#include "internal/flags/flag_set.hpp"

namespace korvane::strandel {

// Environment variables read by the entry itself.
inline constexpr std::string_view kEnvDatabaseURL = "DATABASE_URL";
inline constexpr std::string_view kEnvBFFUser = "TWF_BFF_USER";
inline constexpr std::string_view kEnvBFFPass = "TWF_BFF_PASS";
inline constexpr std::string_view kEnvBFFSessionFile = "TWF_BFF_SESSION_FILE";
// The session file when neither -bff-session nor TWF_BFF_SESSION_FILE names one:
// in the working directory.
inline constexpr std::string_view kDefaultBFFSessionFile = ".twf_session.json";

struct Options {
  std::string file;
  std::string db;
  std::string source;
  bool dry_run = false;
  std::int64_t batch = 0;
  bool bff = false;
  std::string bff_user;
  std::string bff_pass;
  std::string bff_session;
  bool headless = true;
  bool queue = false;
  bool daemon = false;
  bool queue_via_bff = false;
};

// Binds every flag to `o` and sets the defaults.
void defineFlags(flags::FlagSet& fs, Options& o);

enum class Mode {
  PortalQueueWorker,  // -queue or -daemon, with -queue-via-bff
  NativeQueueWorker,  // -queue or -daemon, without -queue-via-bff
  PortalImport,       // -bff
  CSVImport,          // otherwise
};

// The modes are tested in the order above.
Mode selectMode(const Options& o);

// The flag's value, else the variable's; an empty value counts as not given.
std::string flagOrEnv(std::string_view flag_value, std::string_view variable, const config::Environment& env);

// -bff-session, else TWF_BFF_SESSION_FILE, else ".twf_session.json".
std::string resolveBFFSession(const Options& o, const config::Environment& env);

// True when a libpq connection text (key/value or URL form) carries a password.
// A text libpq cannot read counts as carrying none.
bool connectionHasPassword(const std::string& dsn);

}  // namespace korvane::strandel
