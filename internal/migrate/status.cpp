/*
 * Writes the applied names and then the pending filenames to a stream, each list under its own
 * count.
 */
#include "internal/migrate/status.hpp"

namespace korvane::migrate {

void printStatus(std::ostream& out, const AppliedMigrations& applied, const std::vector<Migration>& pending) {
  out << "Applied migrations: " << applied.size() << "\n";
  // The checksum is unpacked with the name but not printed.
  for (const auto& [name, checksum] : applied) {
    out << "  [applied] " << name << "\n";
  }
  out << "Pending migrations: " << pending.size() << "\n";
  for (const auto& m : pending) {
    out << "  [pending] " << m.filename << "\n";
  }
  if (pending.empty()) {
    out << "Database is up to date.\n";
  }
}

}  // namespace korvane::migrate
