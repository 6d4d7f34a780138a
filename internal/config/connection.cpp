// How the database and Redis settings turn into connection texts, plain and masked.

#include <fmt/format.h>

#include "internal/config/config.hpp"
#include "internal/config/conninfo.hpp"
#include "internal/config/masking.hpp"

namespace korvane::config {
namespace {

// Renders the database settings as a quoted libpq string and the Redis settings as plain text. The
// real and the masked database string share one formatter and differ only in the password handed
// to it, so their keys and order cannot drift apart.
std::string connectionString(const DatabaseConfig& d, std::string_view password) {
  return fmt::format("host={} port={} user={} password={} dbname={} sslmode={}", ConnInfoValue(d.Host),
                     ConnInfoValue(std::to_string(d.Port)), ConnInfoValue(d.User), ConnInfoValue(password),
                     ConnInfoValue(d.Database), ConnInfoValue(d.SSLMode));
}

}  // namespace

std::string DatabaseConfig::ConnectionString() const { return connectionString(*this, Password); }

// Masking comes before quoting, so the mask is quoted like any other value.
std::string DatabaseConfig::SanitizedConnectionString() const { return connectionString(*this, MaskSecret(Password)); }

std::string RedisConfig::Address() const { return fmt::format("{}:{}", Host, Port); }

std::string RedisConfig::SanitizedString() const {
  return fmt::format("{} db={} password={}", Address(), DB, MaskSecret(Password));
}

}  // namespace korvane::config
