#pragma once
// Column readers for the row scanners of the storage queries.
//
// A timestamp is selected as "extract(epoch from <column>)" and read with the
// range-checked reader the entity layer uses too (core/stored_time.hpp): a stored
// 2300-01-01 or infinity reads as the latest instant a TimePoint can carry instead
// of wrapping around or failing the query.
//
// libpqxx 6 reads a double through an iostream, which costs more than the rest of
// a row together on the large loads; these read it with std::from_chars instead.
// They throw pqxx::conversion_error, like libpqxx's own readers, so a scanner's
// caller turns any of them into its "scan ...: ..." error. Module-internal.

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/core/time_format.hpp"

// libpqxx 6: field.hxx compiles only after strconv.hxx.
#include <pqxx/field>
#include <pqxx/strconv>

namespace korvane::storage {

// The column's text, valid while the result lives; NULL throws. Readers of wide
// results take it in place of field.as<std::string>(), which builds the string
// twice and copies the result's handle on the way.
std::string_view Text(const pqxx::field& field);
// The column as a whole number of T's range; NULL, other text or a value out of
// range throws.
template <typename T>
T Integer(const pqxx::field& field);
extern template std::int32_t Integer<std::int32_t>(const pqxx::field& field);
extern template std::int64_t Integer<std::int64_t>(const pqxx::field& field);
// The column as a boolean, in PostgreSQL's text forms ("t", "f", also "true",
// "false", "1", "0"); NULL or other text throws.
bool Boolean(const pqxx::field& field);
// The column as a double; NULL or text that is not a number throws.
double Float(const pqxx::field& field);
// The column as a double, absent for NULL.
std::optional<double> OptionalFloat(const pqxx::field& field);
// The instant of an "extract(epoch from ...)" column; NULL throws.
core::TimePoint Time(const pqxx::field& field);

}  // namespace korvane::storage
