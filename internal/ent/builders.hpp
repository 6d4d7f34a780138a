#pragma once
// The typed builders of the entity layer: create (one, bulk, upsert), update by
// predicate, update one, delete, and query. Each is bound to the executor of the
// client or transaction that made it and must not outlive it. Records come back as
// the database stored them (ids, defaults, times rounded to microseconds).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/ent/errors.hpp"
#include "internal/ent/executor.hpp"
#include "internal/ent/field.hpp"
#include "internal/ent/ops.hpp"
#include "internal/ent/schema.hpp"

namespace korvane::ent {

namespace detail {

template <Entity E>
const EntitySchema& schemaOf() {
  static constexpr EntitySchema kSchema = EntityTraits<E>::kSchema;
  return kSchema;
}

template <Entity E>
E recordFrom(const Row& row) {
  const EntitySchema& schema = schemaOf<E>();
  E record{};
  if (!row.empty()) {
    if (const auto* id = std::get_if<std::int64_t>(&row[0])) {
      record.ID = *id;
    }
  }
  for (std::size_t i = 0; i < schema.columns.size() && i + 1 < row.size(); ++i) {
    schema.columns[i].set(&record, row[i + 1]);
  }
  return record;
}

template <Entity E>
std::vector<E> recordsFrom(const std::vector<Row>& rows) {
  std::vector<E> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    out.push_back(recordFrom<E>(row));
  }
  return out;
}

// The id handle cannot be set: the database assigns ids.
template <Entity E>
core::Status checkSettable(std::size_t index) {
  if (index >= schemaOf<E>().columns.size()) {
    return core::Fail(ValidationError(schemaOf<E>().entity, "id", "the id is assigned by the database"));
  }
  return {};
}

}  // namespace detail

// How an upsert treats a row whose conflict columns match a stored row.
enum class OnConflict {
  UpdateNewValues,  // the stored row takes every column the insert sets (never-changed ones excepted)
  Ignore,           // the stored row stays as it is and is returned
  DoNothing,        // the row is skipped and not returned
};

template <Entity E>
class CreateBuilder {
 public:
  CreateBuilder() : state_(detail::schemaOf<E>().columns.size(), detail::ColState::Unset) {}
  explicit CreateBuilder(detail::Executor* exec) : CreateBuilder() { exec_ = exec; }

  template <typename M>
  CreateBuilder& Set(const Field<E, M>& field, const ValueTypeOf<M>& value) {
    if (auto st = detail::checkSettable<E>(field.index); !st) {
      error_ = st.error();
      return *this;
    }
    record_.*(field.member) = value;
    state_[field.index] = detail::ColState::Set;
    return *this;
  }

  // Sets the value, or writes NULL for nullopt (which also counts as setting the
  // column in an upsert). NULL in a required column fails at Save.
  template <typename M>
  CreateBuilder& SetOrNull(const Field<E, M>& field, const std::optional<ValueTypeOf<M>>& value) {
    if (value) {
      return Set(field, *value);
    }
    if (auto st = detail::checkSettable<E>(field.index); !st) {
      error_ = st.error();
      return *this;
    }
    record_.*(field.member) = M{};
    state_[field.index] = detail::ColState::Null;
    return *this;
  }

  // Makes the create an upsert on these conflict columns (which must match a unique
  // index of the table).
  template <typename... M>
  CreateBuilder& OnConflictColumns(OnConflict action, const Field<E, M>&... fields) {
    conflict_ = detail::ConflictSpec{{fields.name...}, toAction(action)};
    return *this;
  }

  // The stored record with its id. An upsert with DoNothing that skipped the row
  // gives the not-found error.
  [[nodiscard]] core::Result<E> Save(core::Context& ctx) const {
    if (error_) {
      return core::Fail(*error_);
    }
    auto rows = detail::InsertRows(*exec_, ctx, detail::schemaOf<E>(), {ToRow()}, conflict_ ? &*conflict_ : nullptr);
    if (!rows) {
      return core::Fail(rows.error());
    }
    if (rows->empty()) {
      return core::Fail(NotFoundError(detail::schemaOf<E>().label));
    }
    return detail::recordFrom<E>(rows->front());
  }

  [[nodiscard]] core::Status Exec(core::Context& ctx) const {
    auto saved = Save(ctx);
    if (!saved && !(conflict_ && conflict_->action == detail::ConflictAction::DoNothing && IsNotFound(saved.error()))) {
      return core::Fail(saved.error());
    }
    return {};
  }

  // Module-internal: the row as the operations take it.
  detail::CreateRow ToRow() const {
    detail::CreateRow row;
    const auto& columns = detail::schemaOf<E>().columns;
    row.values.reserve(columns.size());
    for (const auto& column : columns) {
      row.values.push_back(column.get(&record_));
    }
    row.state = state_;
    return row;
  }
  const std::optional<core::Error>& BuildError() const { return error_; }

  static detail::ConflictAction toAction(OnConflict action) {
    switch (action) {
      case OnConflict::Ignore: return detail::ConflictAction::Ignore;
      case OnConflict::DoNothing: return detail::ConflictAction::DoNothing;
      case OnConflict::UpdateNewValues: break;
    }
    return detail::ConflictAction::UpdateNewValues;
  }

 private:
  detail::Executor* exec_ = nullptr;
  E record_{};
  std::vector<detail::ColState> state_;
  std::optional<detail::ConflictSpec> conflict_;
  std::optional<core::Error> error_;
};

// Many creates saved together: one transaction, statements split below the
// parameter limit, nothing stored when any builder fails its checks.
template <Entity E>
class CreateBulkBuilder {
 public:
  CreateBulkBuilder(detail::Executor* exec, std::vector<CreateBuilder<E>> builders)
      : exec_(exec), builders_(std::move(builders)) {}

  template <typename... M>
  CreateBulkBuilder& OnConflictColumns(OnConflict action, const Field<E, M>&... fields) {
    conflict_ = detail::ConflictSpec{{fields.name...}, CreateBuilder<E>::toAction(action)};
    return *this;
  }

  // The stored records in input order; with DoNothing, only the rows inserted.
  [[nodiscard]] core::Result<std::vector<E>> Save(core::Context& ctx) const {
    std::vector<detail::CreateRow> rows;
    rows.reserve(builders_.size());
    for (const auto& b : builders_) {
      if (b.BuildError()) {
        return core::Fail(*b.BuildError());
      }
      rows.push_back(b.ToRow());
    }
    if (rows.empty()) {
      return std::vector<E>{};
    }
    auto stored =
        detail::InsertRows(*exec_, ctx, detail::schemaOf<E>(), std::move(rows), conflict_ ? &*conflict_ : nullptr);
    if (!stored) {
      return core::Fail(stored.error());
    }
    return detail::recordsFrom<E>(*stored);
  }

  [[nodiscard]] core::Status Exec(core::Context& ctx) const {
    auto saved = Save(ctx);
    if (!saved) {
      return core::Fail(saved.error());
    }
    return {};
  }

 private:
  detail::Executor* exec_;
  std::vector<CreateBuilder<E>> builders_;
  std::optional<detail::ConflictSpec> conflict_;
};

// The setters shared by update by predicate and update one.
template <Entity E, typename Self>
class MutationSetters {
 public:
  template <typename M>
  Self& Set(const Field<E, M>& field, const ValueTypeOf<M>& value) {
    return add(field.index, detail::AssignOp::Set, ValueCodec<ValueTypeOf<M>>::To(value));
  }
  // Sets the value, or clears the column to NULL for nullopt.
  template <typename M>
  Self& SetOrClear(const Field<E, M>& field, const std::optional<ValueTypeOf<M>>& value) {
    if (value) {
      return Set(field, *value);
    }
    return Clear(field);
  }
  // Only nullable columns can be cleared; Save fails otherwise.
  template <typename M>
  Self& Clear(const Field<E, M>& field) {
    return add(field.index, detail::AssignOp::Clear, Value{});
  }
  // Adds to a numeric column (a NULL counts as 0).
  template <typename M>
  requires std::is_arithmetic_v<ValueTypeOf<M>> &&
      (!std::is_same_v<ValueTypeOf<M>, bool>)Self& Add(const Field<E, M>& field, ValueTypeOf<M> delta) {
    return add(field.index, detail::AssignOp::Add, ValueCodec<ValueTypeOf<M>>::To(delta));
  }

 protected:
  detail::Mutation mutation_;
  std::optional<core::Error> error_;

 private:
  Self& add(std::size_t index, detail::AssignOp op, Value value) {
    if (auto st = detail::checkSettable<E>(index); !st) {
      error_ = st.error();
    } else {
      mutation_.assignments.push_back({index, op, std::move(value)});
    }
    return static_cast<Self&>(*this);
  }
};

template <Entity E>
class UpdateBuilder : public MutationSetters<E, UpdateBuilder<E>> {
 public:
  explicit UpdateBuilder(detail::Executor* exec) : exec_(exec) {}

  template <typename... P>
  UpdateBuilder& Where(Predicate<E> first, P... rest) {
    where_.push_back(first.Node());
    (where_.push_back(rest.Node()), ...);
    return *this;
  }

  // The number of rows changed.
  [[nodiscard]] core::Result<std::int64_t> Save(core::Context& ctx) const {
    if (this->error_) {
      return core::Fail(*this->error_);
    }
    return detail::UpdateRows(*exec_, ctx, detail::schemaOf<E>(), this->mutation_, where_);
  }

 private:
  detail::Executor* exec_;
  std::vector<std::shared_ptr<const PredNode>> where_;
};

template <Entity E>
class UpdateOneBuilder : public MutationSetters<E, UpdateOneBuilder<E>> {
 public:
  UpdateOneBuilder(detail::Executor* exec, std::int64_t id) : exec_(exec), id_(id) {}

  // The updated record, or the not-found error.
  [[nodiscard]] core::Result<E> Save(core::Context& ctx) const {
    if (this->error_) {
      return core::Fail(*this->error_);
    }
    auto row = detail::UpdateOneRow(*exec_, ctx, detail::schemaOf<E>(), this->mutation_, id_);
    if (!row) {
      return core::Fail(row.error());
    }
    return detail::recordFrom<E>(*row);
  }

 private:
  detail::Executor* exec_;
  std::int64_t id_;
};

template <Entity E>
class DeleteBuilder {
 public:
  explicit DeleteBuilder(detail::Executor* exec) : exec_(exec) {}

  template <typename... P>
  DeleteBuilder& Where(Predicate<E> first, P... rest) {
    where_.push_back(first.Node());
    (where_.push_back(rest.Node()), ...);
    return *this;
  }

  // The number of rows deleted.
  [[nodiscard]] core::Result<std::int64_t> Exec(core::Context& ctx) const {
    return detail::DeleteRows(*exec_, ctx, detail::schemaOf<E>(), where_);
  }

 private:
  detail::Executor* exec_;
  std::vector<std::shared_ptr<const PredNode>> where_;
};

template <Entity E>
class QueryBuilder;

// Chosen columns of a query: records with only those fields filled, or the texts of
// one text column.
template <Entity E>
class SelectBuilder {
 public:
  SelectBuilder(detail::Executor* exec, detail::QuerySpec spec, std::vector<std::size_t> columns)
      : exec_(exec), spec_(std::move(spec)), columns_(std::move(columns)) {}

  [[nodiscard]] core::Result<std::vector<E>> All(core::Context& ctx) const {
    const auto& schema = detail::schemaOf<E>();
    auto rows = detail::SelectColumns(*exec_, ctx, schema, spec_, columns_);
    if (!rows) {
      return core::Fail(rows.error());
    }
    std::vector<E> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
      E record{};
      for (std::size_t i = 0; i < columns_.size() && i < row.size(); ++i) {
        if (columns_[i] >= schema.columns.size()) {
          ValueCodec<std::int64_t>::From(row[i], record.ID);
        } else {
          schema.columns[columns_[i]].set(&record, row[i]);
        }
      }
      out.push_back(std::move(record));
    }
    return out;
  }

  // The texts of the one selected text column (NULL as empty text).
  [[nodiscard]] core::Result<std::vector<std::string>> Strings(core::Context& ctx) const {
    const auto& schema = detail::schemaOf<E>();
    if (columns_.size() != 1 || columns_.front() >= schema.columns.size()) {
      return core::Fail(core::Error("ent: Strings needs exactly one selected text column"));
    }
    const Kind kind = schema.columns[columns_.front()].kind;
    if (kind != Kind::Text && kind != Kind::LongText && kind != Kind::Text64 && kind != Kind::UUID) {
      return core::Fail(core::Error("ent: Strings needs exactly one selected text column"));
    }
    auto rows = detail::SelectColumns(*exec_, ctx, schema, spec_, columns_);
    if (!rows) {
      return core::Fail(rows.error());
    }
    std::vector<std::string> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
      std::string s;
      ValueCodec<std::string>::From(row.empty() ? Value{} : row.front(), s);
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  detail::Executor* exec_;
  detail::QuerySpec spec_;
  std::vector<std::size_t> columns_;
};

// A query: predicates (all must hold), ordering terms applied in the order given,
// limit and offset. A QueryBuilder is a value: copy it (or Clone it) to run the same
// predicates as a count and as a page.
template <Entity E>
class QueryBuilder {
 public:
  explicit QueryBuilder(detail::Executor* exec) : exec_(exec) {}

  template <typename... P>
  QueryBuilder& Where(Predicate<E> first, P... rest) {
    spec_.where.push_back(first.Node());
    (spec_.where.push_back(rest.Node()), ...);
    return *this;
  }
  template <typename... O>
  QueryBuilder& Order(ent::Order<E> first, O... rest) {
    spec_.order.push_back({first.column, first.descending});
    (spec_.order.push_back({rest.column, rest.descending}), ...);
    return *this;
  }
  QueryBuilder& Limit(std::int64_t n) {
    spec_.limit = n;
    return *this;
  }
  QueryBuilder& Offset(std::int64_t n) {
    spec_.offset = n;
    return *this;
  }
  QueryBuilder Clone() const { return *this; }

  // Every matching record (none: an empty list), in the query's order.
  [[nodiscard]] core::Result<std::vector<E>> All(core::Context& ctx) const {
    auto rows = detail::SelectRows(*exec_, ctx, detail::schemaOf<E>(), spec_);
    if (!rows) {
      return core::Fail(rows.error());
    }
    return detail::recordsFrom<E>(*rows);
  }

  // The first record in the query's order, or the not-found error.
  [[nodiscard]] core::Result<E> First(core::Context& ctx) const {
    QueryBuilder q = *this;
    q.spec_.limit = 1;
    auto rows = detail::SelectRows(*exec_, ctx, detail::schemaOf<E>(), q.spec_);
    if (!rows) {
      return core::Fail(rows.error());
    }
    if (rows->empty()) {
      return core::Fail(NotFoundError(detail::schemaOf<E>().label));
    }
    return detail::recordFrom<E>(rows->front());
  }

  // The single matching record: the not-found error for none, the not-singular
  // error for more than one.
  [[nodiscard]] core::Result<E> Only(core::Context& ctx) const {
    QueryBuilder q = *this;
    q.spec_.limit = 2;
    auto rows = detail::SelectRows(*exec_, ctx, detail::schemaOf<E>(), q.spec_);
    if (!rows) {
      return core::Fail(rows.error());
    }
    if (rows->empty()) {
      return core::Fail(NotFoundError(detail::schemaOf<E>().label));
    }
    if (rows->size() > 1) {
      return core::Fail(NotSingularError(detail::schemaOf<E>().label));
    }
    return detail::recordFrom<E>(rows->front());
  }

  [[nodiscard]] core::Result<std::vector<std::int64_t>> IDs(core::Context& ctx) const {
    return detail::SelectIDs(*exec_, ctx, detail::schemaOf<E>(), spec_);
  }
  // Counts the rows the query would give (limit and offset included).
  [[nodiscard]] core::Result<std::int64_t> Count(core::Context& ctx) const {
    return detail::CountRows(*exec_, ctx, detail::schemaOf<E>(), spec_);
  }
  [[nodiscard]] core::Result<bool> Exist(core::Context& ctx) const {
    return detail::ExistRows(*exec_, ctx, detail::schemaOf<E>(), spec_);
  }

  template <typename... M>
  SelectBuilder<E> Select(const Field<E, M>&... fields) const {
    return SelectBuilder<E>(exec_, spec_, {fields.index...});
  }

 private:
  detail::Executor* exec_;
  detail::QuerySpec spec_;
};

// The operations on one entity, bound to a client or a transaction.
template <Entity E>
class EntityClient {
 public:
  explicit EntityClient(detail::Executor* exec) : exec_(exec) {}

  CreateBuilder<E> Create() const { return CreateBuilder<E>(exec_); }
  CreateBulkBuilder<E> CreateBulk(std::vector<CreateBuilder<E>> builders) const {
    return CreateBulkBuilder<E>(exec_, std::move(builders));
  }
  UpdateBuilder<E> Update() const { return UpdateBuilder<E>(exec_); }
  UpdateOneBuilder<E> UpdateOneID(std::int64_t id) const { return UpdateOneBuilder<E>(exec_, id); }
  UpdateOneBuilder<E> UpdateOne(const E& record) const { return UpdateOneBuilder<E>(exec_, record.ID); }
  DeleteBuilder<E> Delete() const { return DeleteBuilder<E>(exec_); }
  // The not-found error when no row has this id.
  [[nodiscard]] core::Status DeleteOneID(core::Context& ctx, std::int64_t id) const {
    return detail::DeleteOneRow(*exec_, ctx, detail::schemaOf<E>(), id);
  }
  QueryBuilder<E> Query() const { return QueryBuilder<E>(exec_); }

 private:
  detail::Executor* exec_;
};

}  // namespace korvane::ent
