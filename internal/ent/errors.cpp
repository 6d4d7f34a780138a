/*
 * Builds the entity layer's errors by pairing an identity that callers test with a message that
 * carries the details, so code can branch on the kind without reading the text.
 */
#include "internal/ent/errors.hpp"

#include <fmt/format.h>

namespace korvane::ent {

core::Error NotFoundError(std::string_view label) {
  return core::Error(kNotFound, fmt::format("ent: {} not found", label));
}

core::Error NotSingularError(std::string_view label) {
  return core::Error(kNotSingular, fmt::format("ent: {} not singular", label));
}

core::Error MissingFieldError(std::string_view entity, std::string_view column) {
  return core::Error(kMissingField, fmt::format("ent: missing required field \"{}.{}\"", entity, column));
}

core::Error ValidationError(std::string_view entity, std::string_view column, std::string_view message) {
  return core::Error(kValidation,
                     fmt::format("ent: validator failed for field \"{}.{}\": {}", entity, column, message));
}

// The database's message is embedded unchanged, as nothing else in the error tells which
// constraint refused the row.
core::Error ConstraintError(std::string_view database_message) {
  return core::Error(kConstraint, fmt::format("ent: constraint failed: {}", database_message));
}

}  // namespace korvane::ent
