#pragma once
// Module-internal: the operations of the entity layer on type-erased rows. A row is
// the id followed by one Value per column of the entity, in declaration order; the
// typed builders of client.hpp turn records into rows and back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/ent/executor.hpp"
#include "internal/ent/schema.hpp"
#include "internal/ent/sql.hpp"

namespace korvane::ent::detail {

enum class ColState : std::uint8_t { Unset, Set, Null };

// One row to create: a value per column (only those in state Set count) and what
// the builder did with each column.
struct CreateRow {
  std::vector<Value> values;
  std::vector<ColState> state;
};

using Row = std::vector<Value>;

// Fills defaults, checks required columns and validators of every row before
// anything is written, then inserts the rows inside one transaction: rows that set
// the same columns share statements, each statement below the parameter limit, so
// that no row writes NULL over a column it did not set. Gives the stored rows in
// input order; with DoNothing only the rows actually inserted, with Ignore the
// stored row (read back, never updated) in place of a conflicting one.
[[nodiscard]] core::Result<std::vector<Row>> InsertRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                                        std::vector<CreateRow> rows, const ConflictSpec* conflict);

// Assignments of an update, before the layer's own additions.
struct Mutation {
  std::vector<Assignment> assignments;
};

// Adds the "updated on change" time, refuses changes to never-changed columns and
// clearing of required ones, runs validators, then updates the matching rows.
[[nodiscard]] core::Result<std::int64_t> UpdateRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                                    Mutation mutation,
                                                    const std::vector<std::shared_ptr<const PredNode>>& where);
// The same for the row with this id; the stored row, or the not-found error.
[[nodiscard]] core::Result<Row> UpdateOneRow(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                             Mutation mutation, std::int64_t id);

[[nodiscard]] core::Result<std::int64_t> DeleteRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                                    const std::vector<std::shared_ptr<const PredNode>>& where);
// The not-found error when no row has this id.
[[nodiscard]] core::Status DeleteOneRow(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                        std::int64_t id);

[[nodiscard]] core::Result<std::vector<Row>> SelectRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                                        const QuerySpec& spec);
// Only the chosen columns (indexes into the entity's columns; an index past the end
// is "id"), one value per chosen column per row.
[[nodiscard]] core::Result<std::vector<Row>> SelectColumns(Executor& exec, core::Context& ctx,
                                                           const EntitySchema& schema, const QuerySpec& spec,
                                                           const std::vector<std::size_t>& columns);
[[nodiscard]] core::Result<std::vector<std::int64_t>> SelectIDs(Executor& exec, core::Context& ctx,
                                                                const EntitySchema& schema, const QuerySpec& spec);
[[nodiscard]] core::Result<std::int64_t> CountRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                                   const QuerySpec& spec);
[[nodiscard]] core::Result<bool> ExistRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                           const QuerySpec& spec);

}  // namespace korvane::ent::detail
