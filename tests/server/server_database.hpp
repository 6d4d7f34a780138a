#pragma once
// The database settings of this test binary's own database.

#include "internal/config/config.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server::testing {

inline config::DatabaseConfig ServerDatabaseSettings() {
  const auto& db = testsupport::TestDatabase();
  config::DatabaseConfig c;
  c.Host = db.host;
  c.Port = db.port;
  c.User = db.user;
  c.Database = db.name;
  c.SSLMode = "disable";
  return c;
}

}  // namespace korvane::server::testing
