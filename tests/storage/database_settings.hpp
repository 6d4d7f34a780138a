#pragma once
// The database settings of this test binary's own database, as the programs would
// read them from the environment.

#include "internal/config/config.hpp"

namespace korvane::storage::testing {

config::DatabaseConfig TestDatabaseSettings();

}  // namespace korvane::storage::testing
