#pragma once
// The database settings of this test binary's own database, as the programs would
// read them from the environment.

#include "internal/config/config.hpp"

namespace korvane::testsupport {

config::DatabaseConfig TestDatabaseSettings();

}  // namespace korvane::testsupport
