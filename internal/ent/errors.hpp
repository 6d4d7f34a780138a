#pragma once
// The kinds of failure the entity layer reports, as error identities callers can
// test (err.Is(ent::kNotFound)). A database failure that is none of these is
// returned with the database's own text and no identity.

#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::ent {

// First, Only, UpdateOne or DeleteOne found no row. Text: "ent: <label> not found".
inline constexpr core::ErrorCode kNotFound{"ent: not found"};
// Only found more than one row. Text: "ent: <label> not singular".
inline constexpr core::ErrorCode kNotSingular{"ent: not singular"};
// A create left a required column without value or default.
// Text: "ent: missing required field \"Entity.column\"".
inline constexpr core::ErrorCode kMissingField{"ent: missing required field"};
// A validator refused a value, a builder was used against its entity's rules, or
// a text, JSON or UUID value (in a write or a predicate) holds a NUL byte, which
// libpq cannot carry; such a value is refused before anything is sent.
// Text: "ent: validator failed for field \"Entity.column\": <message>".
inline constexpr core::ErrorCode kValidation{"ent: validator failed"};
// The database refused a row for a unique index or another constraint.
// Text: "ent: constraint failed: <the database's message>".
inline constexpr core::ErrorCode kConstraint{"ent: constraint failed"};

// The messages of the two validators.
inline constexpr std::string_view kTooShort = "value is less than the required length";
inline constexpr std::string_view kTooLong = "value is greater than the required length";

core::Error NotFoundError(std::string_view label);
core::Error NotSingularError(std::string_view label);
core::Error MissingFieldError(std::string_view entity, std::string_view column);
core::Error ValidationError(std::string_view entity, std::string_view column, std::string_view message);
core::Error ConstraintError(std::string_view database_message);

inline bool IsNotFound(const core::Error& err) { return err.Is(kNotFound); }

}  // namespace korvane::ent
