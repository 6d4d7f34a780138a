#pragma once
// The status listing of migrate: what is applied (by name, files gone from the
// directory included) and what is pending.

#include <ostream>
#include <vector>

#include "internal/migrate/migration.hpp"

namespace korvane::migrate {

// "Applied migrations: N", one "  [applied] name" per row in name order, "Pending
// migrations: N", one "  [pending] name" per pending file, and "Database is up to
// date." when nothing is pending.
void printStatus(std::ostream& out, const AppliedMigrations& applied, const std::vector<Migration>& pending);

}  // namespace korvane::migrate
