#include "internal/ent/ops.hpp"

#include <sys/random.h>

#include <array>
#include <map>
#include <utility>

#include "internal/ent/errors.hpp"

namespace korvane::ent::detail {
namespace {

// A version-4 UUID from the kernel's random source, in canonical text form.
std::string newUUID() {
  std::array<unsigned char, 16> b{};
  std::size_t filled = 0;
  while (filled < b.size()) {
    const ssize_t n = getrandom(b.data() + filled, b.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    }
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

Value defaultValue(const ColumnDesc& column, core::TimePoint now) {
  switch (column.def.kind) {
    case DefaultKind::None: return {};
    case DefaultKind::Now: return now;
    case DefaultKind::NewUUID: return newUUID();
    case DefaultKind::Constant: break;
  }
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
  if (column.Has(kMaxLen64) && text->size() > 64) {
    return core::Fail(ValidationError(schema.entity, column.name, kTooLong));
  }
  return {};
}

core::Status prepareCreate(const EntitySchema& schema, CreateRow& row, core::TimePoint now) {
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    const auto& column = schema.columns[i];
    if (row.state[i] == ColState::Unset && column.def.kind != DefaultKind::None) {
      row.values[i] = defaultValue(column, now);
      row.state[i] = ColState::Set;
    }
    if (row.state[i] == ColState::Null) {
      row.values[i] = Value{};
    }
  }
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    const auto& column = schema.columns[i];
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

core::Status prepareMutation(const EntitySchema& schema, Mutation& mutation, core::TimePoint now) {
  std::vector<bool> assigned(schema.columns.size(), false);
  for (auto& a : mutation.assignments) {
    const auto& column = schema.columns[a.column];
    assigned[a.column] = true;
    if (column.Has(kImmutable)) {
      return core::Fail(ValidationError(schema.entity, column.name, "value is written on create only"));
    }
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
  for (std::size_t i = 0; i < schema.columns.size(); ++i) {
    if (schema.columns[i].Has(kUpdateNow) && !assigned[i]) {
      mutation.assignments.push_back({i, AssignOp::Set, Value(now)});
    }
  }
  return {};
}

}  // namespace

core::Result<std::vector<Row>> InsertRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                          std::vector<CreateRow> rows, const ConflictSpec* conflict) {
  const core::TimePoint now = exec.Now();
  for (auto& row : rows) {
    if (auto st = prepareCreate(schema, row, now); !st) {
      return core::Fail(st.error());
    }
  }

  // Rows that write the same columns share statements; a row never lends another
  // its column list, so it cannot write NULL over what it did not set.
  std::map<std::vector<bool>, std::vector<std::size_t>> groups;
  std::vector<const std::vector<bool>*> order;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::vector<bool> key(schema.columns.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
      key[i] = rows[r].state[i] != ColState::Unset;
    }
    auto [it, inserted] = groups.try_emplace(std::move(key));
    if (inserted) {
      order.push_back(&it->first);
    }
    it->second.push_back(r);
  }

  const bool do_nothing = conflict != nullptr && conflict->action == ConflictAction::DoNothing;
  std::vector<Row> out(do_nothing ? 0 : rows.size());
  auto st = exec.Atomic(ctx, [&](Session& session) -> core::Status {
    for (const auto* key : order) {
      const auto& members = groups.at(*key);
      std::vector<std::size_t> columns;
      for (std::size_t i = 0; i < key->size(); ++i) {
        if ((*key)[i]) {
          columns.push_back(i);
        }
      }
      const std::size_t per_statement = std::max<std::size_t>(1, kMaxParams / std::max<std::size_t>(1, columns.size()));
      for (std::size_t start = 0; start < members.size(); start += per_statement) {
        const std::size_t end = std::min(members.size(), start + per_statement);
        std::vector<const std::vector<Value>*> chunk;
        chunk.reserve(end - start);
        for (std::size_t k = start; k < end; ++k) {
          chunk.push_back(&rows[members[k]].values);
        }
        auto result = session.Exec(BuildInsert(schema, columns, chunk, conflict));
        if (!result) {
          return core::Fail(result.error());
        }
        auto decoded = decodeRows(schema, *result);
        if (!decoded) {
          return core::Fail(decoded.error());
        }
        if (do_nothing) {
          for (auto& row : *decoded) {
            out.push_back(std::move(row));
          }
          continue;
        }
        if (decoded->size() != chunk.size()) {
          return core::Fail(core::Errorf("insert into {} returned {} rows for {}", schema.table, decoded->size(),
                                         chunk.size()));
        }
        for (std::size_t k = 0; k < decoded->size(); ++k) {
          out[members[start + k]] = std::move((*decoded)[k]);
        }
      }
    }
    return {};
  });
  if (!st) {
    return core::Fail(st.error());
  }
  return out;
}

core::Result<std::int64_t> UpdateRows(Executor& exec, core::Context& ctx, const EntitySchema& schema,
                                      Mutation mutation, const std::vector<std::shared_ptr<const PredNode>>& where) {
  if (auto st = prepareMutation(schema, mutation, exec.Now()); !st) {
    return core::Fail(st.error());
  }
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
