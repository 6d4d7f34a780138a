#pragma once
// Which database the run talks to: a URL given whole, or a key/value connection string
// built from the individual settings, each from its flag or else its environment
// variable.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::migrate {

// The command line of migrate, as parsed.
struct Settings {
  std::string dir{};
  std::string database_url{};
  std::string db_host{};
  std::int64_t db_port = 0;
  std::string db_name{};
  std::string db_user{};
  std::string db_password{};
  std::string db_sslmode{};
  bool dry_run = false;
  bool status = false;
  bool baseline = false;
  std::string baseline_up_to{};
};

// Reads an environment variable; empty when unset.
using Getenv = std::function<std::string(std::string_view name)>;

// First match wins: -database-url, then DATABASE_URL (both used unchanged), then
// "host=... port=... user=... password=... dbname=... sslmode=..." from the individual
// settings, with sslmode "require" and port 5432 when not given. Every value is
// single-quoted with \ before ' and \, so a password holding blanks or "host=..." stays
// one value. Nothing (nullopt) when host, user or database name is missing; an empty
// password is allowed.
std::optional<std::string> buildConnectionString(const Settings& settings, const Getenv& getenv);

}  // namespace korvane::migrate
