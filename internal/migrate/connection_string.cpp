/*
 * Turns the parsed flags and the environment into the single string that names the database.
 * buildConnectionString returns a URL as soon as it finds one; otherwise it resolves the text
 * settings through flagOrEnv, reads the port variable with leadingInt, and joins the quoted
 * values.
 */
#include "internal/migrate/connection_string.hpp"

#include <limits>

#include <fmt/format.h>

#include "internal/config/conninfo.hpp"

namespace korvane::migrate {
namespace {

// An empty flag counts as not given, so it cannot be used to blank out a variable.
std::string flagOrEnv(const std::string& flag, const Getenv& getenv, std::string_view variable) {
  return flag.empty() ? getenv(variable) : flag;
}

// A decimal integer at the start of the text: leading blanks skipped, an optional
// sign, then digits; whatever follows is ignored. 0 when there is none.
std::int64_t leadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Tested before multiplying, so the signed value cannot overflow: after 922337203685477580 a
    // digit 7 still fits, while 8 lowers the limit to 922337203685477579 and returns 0, which the
    // caller takes as no port.
    if (value > (std::numeric_limits<std::int64_t>::max() - (text[i] - '0')) / 10) {
      return 0;
    }
    value = value * 10 + (text[i] - '0');
    any = true;
  }
  if (!any) {
    return 0;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<std::string> buildConnectionString(const Settings& settings, const Getenv& getenv) {
  if (!settings.database_url.empty()) {
    return settings.database_url;
  }
  if (auto url = getenv("DATABASE_URL"); !url.empty()) {
    return url;
  }
  const std::string host = flagOrEnv(settings.db_host, getenv, "DB_HOST");
  const std::string user = flagOrEnv(settings.db_user, getenv, "DB_USER");
  const std::string password = flagOrEnv(settings.db_password, getenv, "DB_PASSWORD");
  const std::string name = flagOrEnv(settings.db_name, getenv, "DB_NAME");
  std::string sslmode = flagOrEnv(settings.db_sslmode, getenv, "DB_SSLMODE");
  if (sslmode.empty()) {
    sslmode = "require";
  }
  if (host.empty() || user.empty() || name.empty()) {
    return std::nullopt;
  }
  std::int64_t port = settings.db_port;
  // 0 stands for not given at both stages: a DB_PORT of "5433/tcp" yields 5433, while "abc" yields
  // 0 and so the default below.
  if (port == 0) {
    port = leadingInt(getenv("DB_PORT"));
  }
  if (port == 0) {
    port = 5432;
  }
  return fmt::format("host={} port={} user={} password={} dbname={} sslmode={}", config::ConnInfoValue(host), port,
                     config::ConnInfoValue(user), config::ConnInfoValue(password), config::ConnInfoValue(name),
                     config::ConnInfoValue(sslmode));
}

}  // namespace korvane::migrate
