#pragma once
// Column values of the entity layer: the kinds of column the entities use, one
// dynamic value type that carries any of them between a record and a statement, and
// the conversions between record members and values.
//
// Record members are plain values (a NULL column reads as the zero value) or
// std::optional when the entity tells NULL apart from zero. UUIDs are held as their
// canonical text, byte strings in std::string, JSON as raw JSON text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "internal/core/time_format.hpp"
#include "internal/models/raw_json.hpp"

namespace korvane::ent {

enum class Kind {
  Text,      // character varying
  LongText,  // text
  Text64,    // character varying(64)
  Int64,     // bigint
  Int32,     // integer
  Float,     // double precision
  Bool,      // boolean
  Time,      // timestamp with time zone
  JSON,      // jsonb
  UUID,      // uuid
  Bytes,     // bytea
};

// The column type the migrations give a kind, as information_schema spells it
// (data_type; character varying(64) also has character_maximum_length 64).
std::string_view SQLTypeName(Kind kind);

// NULL is monostate. Text, long text, UUID, bytes and JSON travel as std::string,
// both integer kinds as int64.
using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool, core::TimePoint>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// How a record member of type T becomes a value and back. FromValue of NULL (or of
// a value of another alternative, which the layer never produces) gives the zero
// value.
template <typename T>
struct ValueCodec;

template <>
struct ValueCodec<std::string> {
  static Value To(const std::string& v) { return v; }
  static void From(const Value& v, std::string& out) {
    const auto* s = std::get_if<std::string>(&v);
    out = s != nullptr ? *s : std::string();
  }
};
template <>
struct ValueCodec<std::int64_t> {
  static Value To(std::int64_t v) { return v; }
  static void From(const Value& v, std::int64_t& out) {
    const auto* i = std::get_if<std::int64_t>(&v);
    out = i != nullptr ? *i : 0;
  }
};
template <>
struct ValueCodec<std::int32_t> {
  static Value To(std::int32_t v) { return static_cast<std::int64_t>(v); }
  static void From(const Value& v, std::int32_t& out) {
    const auto* i = std::get_if<std::int64_t>(&v);
    out = i != nullptr ? static_cast<std::int32_t>(*i) : 0;
  }
};
template <>
struct ValueCodec<double> {
  static Value To(double v) { return v; }
  static void From(const Value& v, double& out) {
    const auto* d = std::get_if<double>(&v);
    out = d != nullptr ? *d : 0;
  }
};
template <>
struct ValueCodec<bool> {
  static Value To(bool v) { return v; }
  static void From(const Value& v, bool& out) {
    const auto* b = std::get_if<bool>(&v);
    out = b != nullptr && *b;
  }
};
template <>
struct ValueCodec<core::TimePoint> {
  static Value To(core::TimePoint v) { return v; }
  static void From(const Value& v, core::TimePoint& out) {
    const auto* t = std::get_if<core::TimePoint>(&v);
    out = t != nullptr ? *t : core::TimePoint{};
  }
};
// Empty raw JSON is no value: it is written as NULL.
template <>
struct ValueCodec<models::RawJSON> {
  static Value To(const models::RawJSON& v) {
    if (v.empty()) {
      return std::monostate{};
    }
    return v.text;
  }
  static void From(const Value& v, models::RawJSON& out) {
    const auto* s = std::get_if<std::string>(&v);
    out.text = s != nullptr ? *s : std::string();
  }
};
template <typename T>
struct ValueCodec<std::optional<T>> {
  static Value To(const std::optional<T>& v) {
    if (!v) {
      return std::monostate{};
    }
    return ValueCodec<T>::To(*v);
  }
  static void From(const Value& v, std::optional<T>& out) {
    if (IsNull(v)) {
      out.reset();
      return;
    }
    T inner{};
    ValueCodec<T>::From(v, inner);
    out = std::move(inner);
  }
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct Unwrapped {
  using type = T;
};
template <typename T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};
// The value type of a member: T for T and for std::optional<T>.
template <typename M>
using ValueTypeOf = typename Unwrapped<M>::type;

}  // namespace korvane::ent
