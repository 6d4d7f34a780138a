#pragma once
// Typed field handles and what they build: predicates and ordering terms.
//
// A handle (Field<E, M>) names one column of entity E whose record member has type
// M; FieldOf<&E::Member>(columns) finds it in the entity's declaration at compile
// time, so `cachednode::Backend.EQ("cesar2")` can only compare a CachedNode text
// column with text. Predicates are immutable trees shared by copies of a query.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/ent/schema.hpp"
#include "internal/ent/value.hpp"

namespace korvane::ent {

enum class Op {
  EQ,
  NEQ,
  In,
  NotIn,
  LT,
  LTE,
  GT,
  GTE,
  IsNull,
  NotNull,
  Contains,
  HasPrefix,
  HasSuffix,
  EqualFold,
  ContainsFold,
  And,
  Or,
  Not,
};

// One node of a predicate tree: a comparison on a column, or a combinator.
struct PredNode {
  Op op = Op::And;
  std::string_view column;
  Kind kind = Kind::Text;
  std::vector<Value> values;  // one for comparisons, the list for In and NotIn
  std::vector<std::shared_ptr<const PredNode>> children;
};

// A condition on rows of entity E.
template <typename E>
class Predicate {
 public:
  explicit Predicate(std::shared_ptr<const PredNode> node) : node_(std::move(node)) {}
  const std::shared_ptr<const PredNode>& Node() const { return node_; }

 private:
  std::shared_ptr<const PredNode> node_;
};

namespace detail {

template <typename E>
Predicate<E> combine(Op op, std::vector<Predicate<E>> parts) {
  auto node = std::make_shared<PredNode>();
  node->op = op;
  for (auto& p : parts) {
    node->children.push_back(p.Node());
  }
  return Predicate<E>(std::move(node));
}

}  // namespace detail

// All of the parts hold (true when there are none).
template <typename E, typename... P>
Predicate<E> And(Predicate<E> first, P... rest) {
  return detail::combine<E>(Op::And, {std::move(first), std::move(rest)...});
}
// Any of the parts holds.
template <typename E, typename... P>
Predicate<E> Or(Predicate<E> first, P... rest) {
  return detail::combine<E>(Op::Or, {std::move(first), std::move(rest)...});
}
template <typename E>
Predicate<E> And(std::vector<Predicate<E>> parts) {
  return detail::combine<E>(Op::And, std::move(parts));
}
template <typename E>
Predicate<E> Or(std::vector<Predicate<E>> parts) {
  return detail::combine<E>(Op::Or, std::move(parts));
}
template <typename E>
Predicate<E> Not(Predicate<E> p) {
  return detail::combine<E>(Op::Not, {std::move(p)});
}

// One ordering term of a query of entity E.
template <typename E>
struct Order {
  std::string_view column;
  bool descending = false;
};

template <typename E, typename M>
struct Field {
  using Entity = E;
  using Member = M;
  using Type = ValueTypeOf<M>;

  std::size_t index = 0;  // position in the entity's column list
  std::string_view name;
  Kind kind = Kind::Text;
  unsigned rules = 0;
  M E::*member = nullptr;

  constexpr bool Optional() const { return (rules & kOptional) != 0; }

  Predicate<E> EQ(const Type& v) const { return compare(Op::EQ, v); }
  Predicate<E> NEQ(const Type& v) const { return compare(Op::NEQ, v); }
  Predicate<E> LT(const Type& v) const { return compare(Op::LT, v); }
  Predicate<E> LTE(const Type& v) const { return compare(Op::LTE, v); }
  Predicate<E> GT(const Type& v) const { return compare(Op::GT, v); }
  Predicate<E> GTE(const Type& v) const { return compare(Op::GTE, v); }
  // The list travels as one array parameter, so its length is not bounded by the
  // statement's parameter limit. An empty list matches nothing (NotIn: everything
  // not NULL).
  Predicate<E> In(const std::vector<Type>& list) const { return listOf(Op::In, list); }
  Predicate<E> NotIn(const std::vector<Type>& list) const { return listOf(Op::NotIn, list); }
  Predicate<E> IsNull() const { return leaf(Op::IsNull, {}); }
  Predicate<E> NotNull() const { return leaf(Op::NotNull, {}); }

  // Text only. Contains, HasPrefix and HasSuffix take the text literally (% and _
  // are not wildcards); the Fold forms ignore letter case, å, ä and ö included.
  Predicate<E> Contains(const std::string& v) const { return text(Op::Contains, v); }
  Predicate<E> HasPrefix(const std::string& v) const { return text(Op::HasPrefix, v); }
  Predicate<E> HasSuffix(const std::string& v) const { return text(Op::HasSuffix, v); }
  Predicate<E> EqualFold(const std::string& v) const { return text(Op::EqualFold, v); }
  Predicate<E> ContainsFold(const std::string& v) const { return text(Op::ContainsFold, v); }

  Order<E> Asc() const { return {name, false}; }
  Order<E> Desc() const { return {name, true}; }

 private:
  Predicate<E> leaf(Op op, std::vector<Value> values) const {
    auto node = std::make_shared<PredNode>();
    node->op = op;
    node->column = name;
    node->kind = kind;
    node->values = std::move(values);
    return Predicate<E>(std::move(node));
  }
  Predicate<E> compare(Op op, const Type& v) const { return leaf(op, {ValueCodec<Type>::To(v)}); }
  Predicate<E> listOf(Op op, const std::vector<Type>& list) const {
    std::vector<Value> values;
    values.reserve(list.size());
    for (const auto& v : list) {
      values.push_back(ValueCodec<Type>::To(v));
    }
    return leaf(op, std::move(values));
  }
  Predicate<E> text(Op op, const std::string& v) const {
    static_assert(std::is_same_v<Type, std::string>, "text predicates need a text column");
    return leaf(op, {Value(v)});
  }
};

// The handle of an entity's key, "id": usable in predicates and orderings, never in
// setters (the database assigns it).
template <typename E>
constexpr Field<E, std::int64_t> IDOf() {
  return Field<E, std::int64_t>{static_cast<std::size_t>(-1), "id", Kind::Int64, kRequired, &E::ID};
}

// The handle of `Member`'s column in `columns`; a member without a column there
// does not compile.
template <auto Member, std::size_t N>
consteval auto FieldOf(const ColumnDesc (&columns)[N]) {
  using Access = detail::MemberOf<Member>;
  using F = Field<typename Access::Entity, typename Access::Type>;
  for (std::size_t i = 0; i < N; ++i) {
    if (columns[i].get == &Access::Get) {
      return F{i, columns[i].name, columns[i].kind, columns[i].rules, Member};
    }
  }
  detail::badDeclaration("member has no column in this entity");
  return F{};
}

}  // namespace korvane::ent
