#pragma once
// Column readers for the row scanners of the storage queries.
//
// libpqxx 6 reads a double through an iostream, which costs more than the rest of
// a row together on the large loads; these read it with std::from_chars instead.
// They throw pqxx::conversion_error, like libpqxx's own readers, so a scanner's
// caller turns any of them into its "scan ...: ..." error. Module-internal.

#include <optional>

// libpqxx 6: field.hxx compiles only after strconv.hxx.
#include <pqxx/strconv>
#include <pqxx/field>

namespace korvane::storage {

// The column as a double; NULL or text that is not a number throws.
double Float(const pqxx::field& field);
// The column as a double, absent for NULL.
std::optional<double> OptionalFloat(const pqxx::field& field);

}  // namespace korvane::storage
