#pragma once
// The declarative side of the entity layer: what a column is (name, kind, rules,
// default, and how to reach its record member) and what an entity is (table, label,
// columns).
//
// An entity is declared once, as a constexpr array of columns built with Col<>()
// from record member pointers; its typed field handles (field.hpp) are found in that
// array at compile time. Identifiers in SQL come only from these declarations.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "internal/ent/value.hpp"

namespace korvane::ent {

// Column rules, combined with |.
enum Rule : unsigned {
  kRequired = 0,         // NOT NULL; a create must set it or have a default
  kOptional = 1u << 0,   // nullable column
  kNotEmpty = 1u << 1,   // text of at least one byte
  kMaxLen64 = 1u << 2,   // text of at most 64 bytes
  kImmutable = 1u << 3,  // written on create only
  kUpdateNow = 1u << 4,  // set to the current time by every update that leaves it unset
};

enum class DefaultKind { None, Constant, Now, NewUUID };

// What a create puts in a column it leaves unset. Constants are stored as text
// (for text and JSON), integer, float or boolean by the column's kind.
struct Default {
  DefaultKind kind = DefaultKind::None;
  std::string_view text;
  std::int64_t integer = 0;
  double real = 0;
  bool boolean = false;
};

constexpr Default DefaultText(std::string_view v) { return {DefaultKind::Constant, v, 0, 0, false}; }
constexpr Default DefaultInt(std::int64_t v) { return {DefaultKind::Constant, {}, v, 0, false}; }
constexpr Default DefaultBool(bool v) { return {DefaultKind::Constant, {}, 0, 0, v}; }
constexpr Default DefaultNow() { return {DefaultKind::Now, {}, 0, 0, false}; }
constexpr Default DefaultNewUUID() { return {DefaultKind::NewUUID, {}, 0, 0, false}; }

// One column, type-erased: the generic layer reads and writes record members
// through `get` and `set` without knowing the record type.
struct ColumnDesc {
  std::string_view name;
  Kind kind = Kind::Text;
  unsigned rules = 0;
  Default def;
  Value (*get)(const void* record) = nullptr;
  void (*set)(void* record, const Value& value) = nullptr;

  constexpr bool Optional() const { return (rules & kOptional) != 0; }
  constexpr bool Has(Rule r) const { return (rules & r) != 0; }
};

struct EntitySchema {
  std::string_view entity;              // "CachedNode": names fields in error texts
  std::string_view table;               // "cached_nodes"
  std::string_view label;               // "cached_node": names the entity in not-found texts
  std::span<const ColumnDesc> columns;  // in field order, without id

  // The position of column `name`, or columns.size() when there is none.
  constexpr std::size_t IndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].name == name) {
        return i;
      }
    }
    return columns.size();
  }
};

namespace detail {

template <auto Member>
struct MemberOf;
template <typename E, typename M, M E::*Member>
struct MemberOf<Member> {
  using Entity = E;
  using Type = M;
  static Value Get(const void* record) { return ValueCodec<M>::To(static_cast<const E*>(record)->*Member); }
  static void Set(void* record, const Value& value) { ValueCodec<M>::From(value, static_cast<E*>(record)->*Member); }
};

// Which member types a kind may be held in.
template <typename T>
constexpr bool fits(Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::LongText:
    case Kind::Text64:
    case Kind::UUID:
    case Kind::Bytes: return std::is_same_v<T, std::string>;
    case Kind::Int64: return std::is_same_v<T, std::int64_t>;
    case Kind::Int32: return std::is_same_v<T, std::int32_t>;
    case Kind::Float: return std::is_same_v<T, double>;
    case Kind::Bool: return std::is_same_v<T, bool>;
    case Kind::Time: return std::is_same_v<T, core::TimePoint>;
    case Kind::JSON: return std::is_same_v<T, models::RawJSON>;
  }
  return false;
}

// Reached only in constant evaluation, where it makes the declaration ill-formed.
inline void badDeclaration(const char*) {}

}  // namespace detail

// Declares the column of record member `Member`. Refuses (at compile time) a kind
// the member cannot hold, a std::optional member on a NOT NULL column, validators
// on a non-text column, and a default of the wrong sort.
template <auto Member>
consteval ColumnDesc Col(std::string_view name, Kind kind, unsigned rules, Default def = {}) {
  using Access = detail::MemberOf<Member>;
  using M = typename Access::Type;
  using T = ValueTypeOf<M>;
  if (!detail::fits<T>(kind)) {
    detail::badDeclaration("member type does not hold this kind");
  }
  if (IsOptional<M>::value && (rules & kOptional) == 0) {
    detail::badDeclaration("a std::optional member needs a nullable column");
  }
  if ((rules & (kNotEmpty | kMaxLen64)) != 0 && !std::is_same_v<T, std::string>) {
    detail::badDeclaration("length validators apply to text only");
  }
  if (def.kind == DefaultKind::Now && kind != Kind::Time) {
    detail::badDeclaration("the current time is a default of time columns only");
  }
  if (def.kind == DefaultKind::NewUUID && kind != Kind::UUID) {
    detail::badDeclaration("a fresh UUID is a default of UUID columns only");
  }
  return ColumnDesc{name, kind, rules, def, &Access::Get, &Access::Set};
}

// Specialised once per entity: `static constexpr EntitySchema kSchema`; the record
// has `std::int64_t ID`.
template <typename E>
struct EntityTraits;

template <typename E>
concept Entity = requires {
  { EntityTraits<E>::kSchema } -> std::convertible_to<EntitySchema>;
  { E{}.ID } -> std::convertible_to<std::int64_t>;
};

}  // namespace korvane::ent
