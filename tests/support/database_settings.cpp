// The database settings of this test binary's own database.

#include "tests/support/database_settings.hpp"

#include "tests/support/test_database.hpp"

namespace korvane::testsupport {

config::DatabaseConfig TestDatabaseSettings() {
  const auto& db = TestDatabase();
  config::DatabaseConfig settings;
  settings.Host = db.host;
  settings.Port = db.port;
  settings.Database = db.name;
  settings.User = db.user;
  settings.SSLMode = "disable";
  return settings;
}

}  // namespace korvane::testsupport
