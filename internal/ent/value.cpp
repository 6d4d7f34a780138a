/*
 * Translates each column kind into its PostgreSQL type name; Text and Text64 share one name
 * because the length limit is not part of it.
 */
#include "internal/ent/value.hpp"

namespace korvane::ent {

std::string_view SQLTypeName(Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::Text64: return "character varying";
    case Kind::LongText: return "text";
    case Kind::Int64: return "bigint";
    case Kind::Int32: return "integer";
    case Kind::Float: return "double precision";
    case Kind::Bool: return "boolean";
    case Kind::Time: return "timestamp with time zone";
    case Kind::JSON: return "jsonb";
    case Kind::UUID: return "uuid";
    case Kind::Bytes: return "bytea";
  }
  // Reached only by a Kind value outside the enumerators, since the switch has no default.
  return "";
}

}  // namespace korvane::ent
