/*
 * Runs the generic create, update, delete and read operations for an entity, driven by its
 * EntitySchema. Writes are first prepared in memory, where defaults, required columns,
 * immutability and text lengths are settled, so a value refused there starts no transaction. The
 * builders then turn the schema into statements, which run inside Executor::Atomic, and the
 * results are decoded, full rows with the id first. Inserts are the involved case: rows are
 * grouped by the columns they set, split to fit the parameter limit, and put back in input order.
 * The work functions hand results out through captured locals.
 */
#include "internal/ent/ops.hpp"

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "internal/core/uuid.hpp"
#include "internal/ent/errors.hpp"

namespace korvane::ent::detail {
namespace {

// `now` comes from the caller so that all rows of one insert share a time, while NewUUID makes a
// fresh value per call and so per row.
Value defaultValue(const ColumnDesc& column, core::TimePoint now) {
  switch (column.def.kind) {
    case DefaultKind::None: return {};
    case DefaultKind::Now: return now;
    case DefaultKind::NewUUID: return core::NewUUID();
    case DefaultKind::Constant: break;
  }
  // Reached for a constant default, whose column kind tells which member of `def` holds it. Int32
  // and Int64 share `integer`, so DefaultInt(1) gives 1; text goes through the last case and is
  // copied into a string.
  switch (column.kind) {
    case Kind::Int64:
    case Kind::Int32: return column.def.integer;
    case Kind::Float: return column.def.real;
    case Kind::Bool: return column.def.boolean;
    default: return std::string(column.def.text);
  }
}

// Lengths count bytes of the UTF-8 text, not characters.
core::Status validate(const EntitySchema& schema, const ColumnDesc& column, const Value& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) {
    return {};
  }
  if (column.Has(kNotEmpty) && text->empty()) {
    return core::Fail(ValidationError(schema.entity, column.name, kTooShort));
  }
  // 33 letters å are 66 bytes and fail, while 64 ASCII letters just fit.
  if (column.Has(kMaxLen64) && text->size() > 64) {
    return core::Fail(ValidationError(schema.entity, column.name, kTooLong));
  }
  return {};
}

// Fills and checks one row in place. Defaults go in during the first pass so that the required
// check in the second sees them: for a FiberArea, an unset version becomes 1, whereas an unset
// provider is still missing and fails.
core::Status prepareCreate(const EntitySchema& schema, CreateRow& row, core::TimePoint now) {
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    const auto& column = schema.columns[i];
    // An explicit NULL is not Unset, so it stays NULL instead of taking the default.
    if (row.state[i] == ColState::Unset && column.def.kind != DefaultKind::None) {
      row.values[i] = defaultValue(column, now);
      row.state[i] = ColState::Set;
    }
    // Drops any value left beside the Null state, since the insert and the key comparison read
    // `values`.
    if (row.state[i] == ColState::Null) {
      row.values[i] = Value{};
    }
  }
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    const auto& column = schema.columns[i];
    // A Set state that carries a NULL value counts as no value, so neither way of writing NULL
    // gets past a required column.
    const bool has_value = row.state[i] == ColState::Set && !IsNull(row.values[i]);
    if (!column.Optional() && !has_value) {
      return core::Fail(MissingFieldError(schema.entity, column.name));
    }
    if (row.state[i] == ColState::Set) {
      if (auto st = validate(schema, column, row.values[i]); !st) {
        return st;
      }
    }
  }
  return {};
}

core::Result<std::vector<Row>> decodeRows(const EntitySchema& schema, const Rows& rows) {
  std::vector<Row> out;
  out.reserve(rows.rows.size());
  for (const auto& raw : rows.rows) {
    auto row = DecodeRow(schema, raw);
    if (!row) {
      return core::Fail(core::Wrapf(row.error(), "read {} row", schema.label));
    }
    out.push_back(std::move(*row));
  }
  return out;
}

std::shared_ptr<const PredNode> idEquals(std::int64_t id) {
  auto node = std::make_shared<PredNode>();
  node->op = Op::EQ;
  node->column = "id";
  node->kind = Kind::Int64;
  node->values = {Value(id)};
  return node;
}

// Rewrites the assignments in place into what the statement will write. Each `a.column` must be a
// position in schema.columns, which the id handle's index is not.
core::Status prepareMutation(const EntitySchema& schema, Mutation& mutation, core::TimePoint now) {
  std::vector<bool> assigned(schema.columns.size(), false);
  for (auto& a : mutation.assignments) {
    const auto& column = schema.columns[a.column];
    assigned[a.column] = true;
    if (column.Has(kImmutable)) {
      return core::Fail(ValidationError(schema.entity, column.name, "value is written on create only"));
    }
    // Setting NULL is turned into a clear first, so that the next check also stops it on a
    // required column.
    if (a.op == AssignOp::Set && IsNull(a.value)) {
      a.op = AssignOp::Clear;
    }
    if (a.op == AssignOp::Clear && !column.Optional()) {
      return core::Fail(ValidationError(schema.entity, column.name, "a required value cannot be cleared"));
    }
    if (a.op == AssignOp::Set) {
      if (auto st = validate(schema, column, a.value); !st) {
        return st;
      }
    }
  }
  // `assigned` keeps a time the caller chose from being overwritten, and keeps this loop from
  // listing a column a second time in one UPDATE, which PostgreSQL rejects.
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    if (schema.columns[i].Has(kUpdateNow) && !assigned[i]) {
      mutation.assignments.push_back({i, AssignOp::Set, Value(now)});
    }
  }
  return {};
}

// Whether a stored key value is the value an input row gave, as the unique index
// compares them: the database keeps times in microseconds, UUIDs in one spelling,
// and takes NaN as equal to itself.
bool sameKeyValue(Kind kind, const Value& stored, const Value& input) {
  // NULL pairs with NULL here although SQL equality would not match them; this also keeps the
  // std::get below off an empty value.
  if (IsNull(stored) || IsNull(input)) {
    return IsNull(stored) && IsNull(input);
  }
  if (kind == Kind::UUID) {
    // Drops hyphens and braces and lowers the letters: "{AB12-CD}" and "ab12cd" both become
    // "ab12cd".
    const auto canonical = [](const Value& v) {
      std::string out;
      for (char c : std::get<std::string>(v)) {
        if (c != '-' && c != '{' && c != '}') {
          out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        }
      }
      return out;
    };
    return canonical(stored) == canonical(input);
  }
  if (const auto* t = std::get_if<core::TimePoint>(&input)) {
    const auto* s = std::get_if<core::TimePoint>(&stored);
    // Rounding or cutting to whole microseconds moves a time by less than one, so input 1.0000004
    // s still matches stored 1.000000 s. The test runs both ways because the stored time may be
    // the later one.
    return s != nullptr && (*s - *t < std::chrono::microseconds(1)) && (*t - *s < std::chrono::microseconds(1));
  }
  if (const auto* d = std::get_if<double>(&input)) {
    const auto* s = std::get_if<double>(&stored);
    return s != nullptr && (*s == *d || (std::isnan(*s) && std::isnan(*d)));
  }
  return stored == input;
}

// Whether stored row `stored` (the id first) has input row `input`'s conflict key.
bool sameKey(const EntitySchema& schema, std::span<const std::size_t> keys, const Row& stored, const CreateRow& input) {
  for (std::size_t k : keys) {
    // `stored` begins with the id, so column k sits at k + 1, while the input's values have no
    // such offset.
    if (!sameKeyValue(schema.columns[k].kind, stored[k + 1], input.values[k])) {
      return false;
    }
  }
  return true;
}

// Gives each row an insert with DO NOTHING returned to its input row. The rows come
// back in the order of the VALUES list, without the skipped ones. A skipped row's
// key was already stored, so no later row with that key is inserted either: walking
// both lists in order and pairing equal keys is exact. (Keys holding NULL never
// conflict, so their rows are never skipped.)
core::Status placeInserted(const EntitySchema& schema, std::span<const std::size_t> keys,
                           const std::vector<CreateRow>& rows, std::span<const std::size_t> chunk_rows,
                           std::vector<Row>& inserted, std::vector<std::optional<Row>>& stored) {
  std::size_t next = 0;
  // With inputs A, B, C and B already in the table, `inserted` is A, C: A takes the first, B does
  // not match C and stays empty, C takes the second. With new inputs A, A one row comes back and
  // the first A takes it.
  for (std::size_t r : chunk_rows) {
    if (next < inserted.size() && sameKey(schema, keys, inserted[next], rows[r])) {
      stored[r] = std::move(inserted[next++]);
    }
  }
  // A row left over means the pairing did not hold; failing makes the whole insert fail rather
  // than giving rows to the wrong input.
  if (next != inserted.size()) {
    return core::Fail(core::Errorf("insert into {} returned a row that matches no input row", schema.table));
  }
  return {};
}

// Reads the stored row of every input row of the chunk that an insert with DO
// NOTHING skipped: each has a conflicting row, which stays as it is.
core::Status readConflicting(Session& session, const EntitySchema& schema, std::span<const std::size_t> keys,
                             const std::vector<CreateRow>& rows, std::span<const std::size_t> chunk_rows,
                             std::vector<std::optional<Row>>& stored) {
  // Grows into (k1 = a AND k2 = b) OR (...), with one branch for each skipped row, so one select
  // serves the whole chunk.
  auto any = std::make_shared<PredNode>();
  any->op = Op::Or;
  std::vector<std::size_t> pending;
  for (std::size_t r : chunk_rows) {
    if (stored[r]) {
      continue;
    }
    pending.push_back(r);
    auto all = std::make_shared<PredNode>();
    all->op = Op::And;
    for (std::size_t k : keys) {
      auto eq = std::make_shared<PredNode>();
      eq->op = Op::EQ;
      eq->column = schema.columns[k].name;
      eq->kind = schema.columns[k].kind;
      eq->values = {rows[r].values[k]};
      all->children.push_back(std::move(eq));
    }
    any->children.push_back(std::move(all));
  }
  if (pending.empty()) {
    return {};
  }
  QuerySpec spec;
  spec.where = {any};
  auto result = session.Exec(BuildSelect(schema, spec));
  if (!result) {
    return core::Fail(result.error());
  }
  auto found = decodeRows(schema, *result);
  if (!found) {
    return core::Fail(found.error());
  }
  // The spec sets no order, so each pending row searches the found ones from the start. The match
  // is copied, not moved, because several inputs may share one key and need the same row.
  for (std::size_t r : pending) {
    for (const auto& row : *found) {
      if (sameKey(schema, keys, row, rows[r])) {
        stored[r] = row;
        break;
      }
    }
    if (!stored[r]) {
      return core::Fail(core::Errorf("ent: {} row skipped on conflict is not stored", schema.label));
    }
  }
  return {};
}

// What every statement of one InsertRows call shares.
struct InsertPlan {
  const EntitySchema& schema;
  const std::vector<CreateRow>& rows;
  const ConflictSpec* conflict;
  ConflictAction action;
  // The conflict columns, by position; filled only when a row may be skipped.
  std::vector<std::size_t> keys;

  // Ignore and DoNothing insert with DO NOTHING, which returns only the rows it
  // inserted; the others return one row per input row.
  bool MaySkip() const { return action != ConflictAction::UpdateNewValues; }
};

// Rows that write the same columns share statements; a row never lends another
// its column list, so it cannot write NULL over what it did not set.
struct ColumnGroups {
  // The key has one bit per schema column. Map nodes do not move when others are added, which
  // keeps the pointers in `order` valid.
  std::map<std::vector<bool>, std::vector<std::size_t>> members;
  // The groups in the order their first row comes.
  std::vector<const std::vector<bool>*> order;
};

// Rows 0 and 2 setting provider and name, and row 1 setting provider alone, give the groups {0, 2}
// and {1}. The statements then leave input order, which is why results are stored by input
// position.
ColumnGroups groupBySetColumns(const EntitySchema& schema, const std::vector<CreateRow>& rows) {
  ColumnGroups groups;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<bool> key(schema.columns.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
      key[i] = rows[r].state[i] != ColState::Unset;
    }
    auto [it, inserted] = groups.members.try_emplace(std::move(key));
    if (inserted) {
      groups.order.push_back(&it->first);
    }
    it->second.push_back(r);
  }
  return groups;
}

// One statement: the rows of `chunk_rows`, which all set `columns`.
core::Status insertChunk(Session& session, const InsertPlan& plan, const std::vector<std::size_t>& columns,
                         std::span<const std::size_t> chunk_rows, std::vector<std::optional<Row>>& stored) {
  const EntitySchema& schema = plan.schema;
  std::vector<const std::vector<Value>*> chunk;
  chunk.reserve(chunk_rows.size());
  for (std::size_t r : chunk_rows) {
    chunk.push_back(&plan.rows[r].values);
  }
  auto result = session.Exec(BuildInsert(schema, columns, chunk, plan.conflict));
  if (!result) {
    return core::Fail(result.error());
  }
  auto decoded = decodeRows(schema, *result);
  if (!decoded) {
    return core::Fail(decoded.error());
  }
  if (!plan.MaySkip()) {
    // The pairing below is by position alone, so with a differing count the rows could not be
    // assigned to inputs.
    if (decoded->size() != chunk.size()) {
      return core::Fail(
          core::Errorf("insert into {} returned {} rows for {}", schema.table, decoded->size(), chunk.size()));
    }
    for (std::size_t k = 0; k < decoded->size(); ++k) {
      stored[chunk_rows[k]] = std::move((*decoded)[k]);
    }
    return {};
  }
  if (auto placed = placeInserted(schema, plan.keys, plan.rows, chunk_rows, *decoded, stored); !placed) {
    return placed;
  }
  // Ignore owes the caller a row for each input; DoNothing leaves the skipped ones empty.
  if (plan.action == ConflictAction::Ignore) {
    if (auto read = readConflicting(session, schema, plan.keys, plan.rows, chunk_rows, stored); !read) {
      return read;
    }
  }
  return {};
}

// The rows of one group, in statements that stay below the parameter limit.
core::Status insertGroup(Session& session, const InsertPlan& plan, const std::vector<bool>& set,
                         const std::vector<std::size_t>& members, std::vector<std::optional<Row>>& stored) {
  std::vector<std::size_t> columns;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set[i]) {
      columns.push_back(i);
    }
  }
  // Each row takes up to one parameter per column. If the limit were 100, 15 columns would allow 6
  // rows, and 14 rows would go as 6, 6 and 2. The inner 1 prevents division by zero when no column
  // is set, and the outer 1 keeps the loop moving.
  const std::size_t per_statement = std::max<std::size_t>(1, kMaxParams / std::max<std::size_t>(1, columns.size()));
  for (std::size_t start = 0; start < members.size(); start += per_statement) {
    const std::span<const std::size_t> chunk_rows(members.data() + start,
                                                  std::min(members.size(), start + per_statement) - start);
    if (auto st = insertChunk(session, plan, columns, chunk_rows, stored); !st) {
      return st;
    }
  }
  return {};
}

}  // namespace

// Returns the stored rows in input order. One clock reading serves the whole call, and every row
// is prepared before anything is sent, so one bad row refuses the lot.
core::Result<std::vector<Row>> InsertRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                          std::vector<CreateRow> rows, const ConflictSpec* conflict) {
  const core::TimePoint now = exec.Now();
  for (auto& row : rows) {
    if (auto st = prepareCreate(schema, row, now); !st) {
      return core::Fail(st.error());
    }
  }
  // A missing conflict spec and one without columns both get UpdateNewValues, so one returned row
  // per input is expected.
  InsertPlan plan{
      .schema = schema,
      .rows = rows,
      .conflict = conflict,
      .action = conflict != nullptr && !conflict->columns.empty() ? conflict->action : ConflictAction::UpdateNewValues,
      .keys = {},
  };
  if (plan.MaySkip()) {
    for (auto name : conflict->columns) {
      const std::size_t index = schema.IndexOf(name);
      if (index == schema.columns.size()) {
        return core::Fail(core::Errorf("ent: {} has no conflict column {}", schema.entity, name));
      }
      plan.keys.push_back(index);
    }
  }

  // Must follow prepareCreate, which turns unset columns with defaults into set ones and so
  // decides the groups.
  const ColumnGroups groups = groupBySetColumns(schema, rows);
  // The stored row of each input row, by input position; empty where DoNothing
  // skipped the row.
  std::vector<std::optional<Row>> stored(rows.size());
  // One piece of work covers the statements of all groups, so a failure in a late chunk also
  // undoes the earlier chunks.
  auto st = exec.Atomic(ctx, [&](Session& session) -> core::Status {
    for (const auto* key : groups.order) {
      if (auto inserted = insertGroup(session, plan, *key, groups.members.at(*key), stored); !inserted) {
        return inserted;
      }
    }
    return {};
  });
  if (!st) {
    return core::Fail(st.error());
  }
  // Skipped rows are dropped here: three inputs with the middle one skipped under DoNothing give
  // two results, so result positions no longer match input positions.
  std::vector<Row> out;
  out.reserve(rows.size());
  for (auto& row : stored) {
    if (row) {
      out.push_back(std::move(*row));
    }
  }
  return out;
}

core::Result<std::int64_t> UpdateRows(Executor& exec, core::Context& ctx, const EntitySchema& schema, Mutation mutation,
                                      const std::vector<std::shared_ptr<const PredNode>>& where) {
  if (auto st = prepareMutation(schema, mutation, exec.Now()); !st) {
    return core::Fail(st.error());
  }
  // Happens when the caller assigned nothing and no column is stamped on update.
  if (mutation.assignments.empty()) {
    return 0;
  }
  std::int64_t affected = 0;
  auto st = exec.Atomic(ctx, [&](Session& session) -> core::Status {
    auto result = session.Exec(BuildUpdate(schema, mutation.assignments, where, false));
    if (!result) {
      return core::Fail(result.error());
    }
    affected = result->affected;
    return {};
  });
  if (!st) {
    return core::Fail(st.error());
  }
  return affected;
}

core::Result<Row> UpdateOneRow(Executor& exec, core::Context& ctx, const EntitySchema& schema, Mutation mutation,
                               std::int64_t id) {
  if (auto st = prepareMutation(schema, mutation, exec.Now()); !st) {
    return core::Fail(st.error());
  }
  const std::vector<std::shared_ptr<const PredNode>> where = {idEquals(id)};
  std::vector<Row> rows;
  auto st = exec.Atomic(ctx, [&](Session& session) -> core::Status {
    QuerySpec spec;
    spec.where = where;
    // With nothing to write, the row is read instead, so the caller still gets it and a missing id
    // is still noticed. The update is built with `true` because its rows are decoded below, while
    // UpdateRows needs just the count.
    auto result = session.Exec(mutation.assignments.empty() ? BuildSelect(schema, spec)
                                                            : BuildUpdate(schema, mutation.assignments, where, true));
    if (!result) {
      return core::Fail(result.error());
    }
    auto decoded = decodeRows(schema, *result);
    if (!decoded) {
      return core::Fail(decoded.error());
    }
    rows = std::move(*decoded);
    return {};
  });
  if (!st) {
    return core::Fail(st.error());
  }
  if (rows.empty()) {
    return core::Fail(NotFoundError(schema.label));
  }
  return std::move(rows.front());
}

// Matching nothing is a success with 0; DeleteOneRow turns that into the not-found error.
core::Result<std::int64_t> DeleteRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                      const std::vector<std::shared_ptr<const PredNode>>& where) {
  std::int64_t affected = 0;
  auto st = exec.Atomic(ctx, [&](Session& session) -> core::Status {
    auto result = session.Exec(BuildDelete(schema, where));
    if (!result) {
      return core::Fail(result.error());
    }
    affected = result->affected;
    return {};
  });
  if (!st) {
    return core::Fail(st.error());
  }
  return affected;
}

core::Status DeleteOneRow(Executor& exec, core::Context& ctx, const EntitySchema& schema, std::int64_t id) {
  auto n = DeleteRows(exec, ctx, schema, {idEquals(id)});
  if (!n) {
    return core::Fail(n.error());
  }
  if (*n == 0) {
    return core::Fail(NotFoundError(schema.label));
  }
  return {};
}

namespace {

// Reads also run through Atomic, so inside a caller's transaction they see its earlier writes. The
// rows are moved to the outer variable because `result` ends with the work function.
core::Result<Rows> runOne(Executor& exec, core::Context& ctx, const Statement& statement) {
  Rows rows;
  auto st = exec.Atomic(ctx, [&](Session& session) -> core::Status {
    auto result = session.Exec(statement);
    if (!result) {
      return core::Fail(result.error());
    }
    rows = std::move(*result);
    return {};
  });
  if (!st) {
    return core::Fail(st.error());
  }
  return rows;
}

core::Result<std::int64_t> singleInt(const Rows& rows) {
  if (rows.rows.size() != 1 || rows.rows.front().size() != 1) {
    return core::Fail(core::Error("expected one value"));
  }
  auto v = DecodeColumn(Kind::Int64, rows.rows.front().front());
  if (!v) {
    return core::Fail(v.error());
  }
  // std::get needs a non-NULL integer; a SQL count of nothing is 0, not NULL.
  return std::get<std::int64_t>(*v);
}

}  // namespace

core::Result<std::vector<Row>> SelectRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                          const QuerySpec& spec) {
  auto rows = runOne(exec, ctx, BuildSelect(schema, spec));
  if (!rows) {
    return core::Fail(rows.error());
  }
  return decodeRows(schema, *rows);
}

// Each result row follows the order of `columns`, without the leading id of a full row; the id
// appears just where its handle's index was asked for.
core::Result<std::vector<Row>> SelectColumns(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                             const QuerySpec& spec, const std::vector<std::size_t>& columns) {
  auto rows = runOne(exec, ctx, BuildSelect(schema, spec, columns));
  if (!rows) {
    return core::Fail(rows.error());
  }
  std::vector<Row> out;
  out.reserve(rows->rows.size());
  for (const auto& raw : rows->rows) {
    Row row;
    row.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size() && i < raw.size(); ++i) {
      const bool is_id = columns[i] >= schema.columns.size();
      auto v = DecodeColumn(is_id ? Kind::Int64 : schema.columns[columns[i]].kind, raw[i]);
      if (!v) {
        return core::Fail(core::Wrapf(v.error(), "read {} row", schema.label));
      }
      row.push_back(std::move(*v));
    }
    out.push_back(std::move(row));
  }
  return out;
}

core::Result<std::vector<std::int64_t>> SelectIDs(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                                  const QuerySpec& spec) {
  auto rows = runOne(exec, ctx, BuildSelectIDs(schema, spec));
  if (!rows) {
    return core::Fail(rows.error());
  }
  std::vector<std::int64_t> ids;
  ids.reserve(rows->rows.size());
  for (const auto& raw : rows->rows) {
    // A row without cells is treated as NULL, and both are refused, because a list of ids has no
    // place for a missing one.
    auto v = DecodeColumn(Kind::Int64, raw.empty() ? std::nullopt : raw.front());
    if (!v || IsNull(*v)) {
      return core::Fail(core::Errorf("read {} id", schema.label));
    }
    ids.push_back(std::get<std::int64_t>(*v));
  }
  return ids;
}

core::Result<std::int64_t> CountRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                     const QuerySpec& spec) {
  auto rows = runOne(exec, ctx, BuildCount(schema, spec));
  if (!rows) {
    return core::Fail(rows.error());
  }
  return singleInt(*rows);
}

// Expects one row with one boolean, so an empty result is an error and is not read as false.
core::Result<bool> ExistRows(Executor& exec, core::Context& ctx, const EntitySchema& schema, const QuerySpec& spec) {
  auto rows = runOne(exec, ctx, BuildExist(schema, spec));
  if (!rows) {
    return core::Fail(rows.error());
  }
  if (rows->rows.size() != 1 || rows->rows.front().size() != 1) {
    return core::Fail(core::Error("expected one value"));
  }
  auto v = DecodeColumn(Kind::Bool, rows->rows.front().front());
  if (!v) {
    return core::Fail(v.error());
  }
  return std::get<bool>(*v);
}

}  // namespace korvane::ent::detail
