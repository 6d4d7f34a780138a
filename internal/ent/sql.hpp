#pragma once
// Module-internal: the statements of the entity layer, built from an entity's
// declaration and a caller's predicates. Identifiers come only from the
// declarations (and are quoted); every value is a numbered parameter with a cast to
// its column's type; only integers (limit, offset) are written into the text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/ent/field.hpp"
#include "internal/ent/schema.hpp"
#include "internal/ent/value.hpp"

namespace korvane::ent::detail {

// PostgreSQL's limit on the parameters of one statement.
inline constexpr std::size_t kMaxParams = 65535;

struct Statement {
  std::string sql;
  std::vector<std::optional<std::string>> params;  // nullopt is NULL
  // For error texts: the entity, and the column each parameter belongs to.
  std::string_view entity;
  std::vector<std::string_view> param_columns;
};

// A value as parameter text of its kind's cast; nullopt for NULL.
std::optional<std::string> EncodeParam(Kind kind, const Value& value);
// A column as the select list delivers it (see SelectList); nullopt is NULL. A
// time reads as core::ParseStoredEpoch reads it: never out of range.
[[nodiscard]] core::Result<Value> DecodeColumn(Kind kind, const std::optional<std::string>& text);

struct OrderTerm {
  std::string_view column;
  bool descending = false;
};

struct QuerySpec {
  std::vector<std::shared_ptr<const PredNode>> where;  // all must hold
  std::vector<OrderTerm> order;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

enum class ConflictAction { UpdateNewValues, Ignore, DoNothing };

struct ConflictSpec {
  std::vector<std::string_view> columns;
  ConflictAction action = ConflictAction::UpdateNewValues;
};

enum class AssignOp { Set, Clear, Add };

struct Assignment {
  std::size_t column = 0;  // index into the entity's columns
  AssignOp op = AssignOp::Set;
  Value value;
};

// "id" and every column, in declaration order, as the select list and RETURNING
// clauses deliver them; rows decode with DecodeRow.
std::string SelectList(const EntitySchema& schema);

// One row of SelectList: the id, then one value per column.
[[nodiscard]] core::Result<std::vector<Value>> DecodeRow(const EntitySchema& schema,
                                                         const std::vector<std::optional<std::string>>& row);

// INSERT of `rows` (each a full vector of column values; only `columns` are written),
// with the conflict clause when given, returning SelectList. Ignore and DoNothing
// both insert with DO NOTHING, so only the rows inserted come back.
Statement BuildInsert(const EntitySchema& schema, std::span<const std::size_t> columns,
                      std::span<const std::vector<Value>* const> rows, const ConflictSpec* conflict);

// SELECT of SelectList (or of `columns` alone, in that order, when not empty).
Statement BuildSelect(const EntitySchema& schema, const QuerySpec& spec, std::span<const std::size_t> columns = {});
Statement BuildSelectIDs(const EntitySchema& schema, const QuerySpec& spec);
Statement BuildCount(const EntitySchema& schema, const QuerySpec& spec);
Statement BuildExist(const EntitySchema& schema, const QuerySpec& spec);

// UPDATE with the assignments on the rows matching `where`, returning SelectList
// when asked.
Statement BuildUpdate(const EntitySchema& schema, std::span<const Assignment> assignments,
                      const std::vector<std::shared_ptr<const PredNode>>& where, bool returning);

Statement BuildDelete(const EntitySchema& schema, const std::vector<std::shared_ptr<const PredNode>>& where);

}  // namespace korvane::ent::detail
