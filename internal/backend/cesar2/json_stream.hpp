#pragma once
// Module-internal: the typed, streamed reading of CESAR2 answers.
//
// Answers run to hundreds of megabytes, so they are never parsed into a document
// tree. A SAX parser walks the body once and hands each value to a Slot: a typed
// place in a wire record (an int32 member, a list of references, a codelist entry)
// together with the operations that fill it. Record types list their keys once, in
// a static Visit(v, record) like the domain records' key lists, and that list is
// what finds the slot for a key. A list can also be streamed: each element goes to
// a consumer as soon as it is complete, so the wire records of a long answer are
// never all alive at once.
//
// The rules of the reading:
//   - keys a record does not declare are skipped, whatever their value;
//   - null, like a missing key, leaves a member at its empty value;
//   - a value of the wrong kind in any declared key fails the whole answer, also
//     for keys that are read and never used; a fraction, an exponent form or an
//     out-of-range number in an integer member is the wrong kind;
//   - invalid UTF-8 inside the body, an escape of a lone surrogate and an escaped
//     NUL in a string value each become U+FFFD and never fail the answer; an
//     answer with NUL characters is reported by one warning with the count of
//     values they were found in.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/core/error.hpp"

namespace korvane::cesar2::detail {

enum class Kind { Null, Bool, Number, String, Object, Array };

// One scalar value as the parser read it.
struct Scalar {
  enum class Num { Signed, Unsigned, Float };
  Kind kind = Kind::Null;
  bool boolean = false;
  Num num = Num::Signed;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  // Strings: the parser's buffer; a slot may move the text out.
  std::string* text = nullptr;

  // Any number as a 64-bit floating value (how CESAR2's untyped values are read).
  double AsDouble() const {
    switch (num) {
      case Num::Signed: return static_cast<double>(i);
      case Num::Unsigned: return static_cast<double>(u);
      case Num::Float: return d;
    }
    return d;
  }
};

struct Ops;

// Where the next value goes. `name` is the key it was found under (a literal of the
// record's key list), used to say where a decode failed.
struct Slot {
  void* target = nullptr;
  const Ops* ops = nullptr;
  std::string_view name = {};
};

// What a slot's target does with the parser's events. A function that refuses the
// value returns false; the reader then fails with "expected <want>, got ...".
struct Ops {
  enum class Mode { Normal, Skip, Capture };
  Mode mode = Mode::Normal;
  std::string_view want;
  bool (*scalar)(void* target, Scalar& value) = nullptr;
  // A container starts where this slot's value goes: the slot that takes its
  // contents (often the same one), or nullopt when the kind is wrong.
  std::optional<Slot> (*open)(void* target, Kind kind) = nullptr;
  // Object members and array elements of an open container. `hint` is the
  // container's own scratch for speeding up the next look-up (-1 at first).
  Slot (*member)(void* target, std::string_view key, int& hint) = nullptr;
  Slot (*element)(void* target) = nullptr;
  // After each complete array element.
  void (*element_done)(void* target) = nullptr;
};

// A JSON value kept as compact text (coordinates), with what the position rule of
// nodes needs read out on the way. Numbers are written back as the 64-bit floating
// values they decode to.
struct CapturedJSON {
  std::string text;       // empty when absent or null
  std::size_t count = 0;  // top-level elements of the array
  double first[2] = {0, 0};
  bool first_is_number[2] = {false, false};
  // Nested deeper than embedded JSON may be; such a value is not written again.
  bool too_deep = false;

  bool operator==(const CapturedJSON&) const = default;
};

// A value of any JSON kind that is only ever read as a scalar (a codelist value).
// Objects and arrays are skipped and remembered as Other.
struct AnyValue {
  enum class Kind { Absent, Bool, Number, String, Other };
  Kind kind = Kind::Absent;
  bool boolean = false;
  double number = 0;
  std::string text;

  bool operator==(const AnyValue&) const = default;
};

// A key that is declared, and so type-checked, but whose value nothing reads: the
// kind is checked as for T and the value is not kept.
template <typename T>
struct Unused {
  using value_type = T;
  bool operator==(const Unused&) const = default;
};

// An array whose elements are any JSON values that nothing reads.
struct SkippedList {
  bool operator==(const SkippedList&) const = default;
};

// A list handed element by element to `consume` as the parser completes each one.
template <typename T>
struct StreamedList {
  using value_type = T;
  std::function<void(T&&)> consume;
  T scratch{};
};

// Reads one JSON document from `body` into `root`. The error text names the key
// path of the first offending value ("companies[2].company.dp_oid: expected a
// 64-bit integer, got string") or the parser's syntax complaint.
[[nodiscard]] core::Status DecodeStream(std::string_view body, Slot root);

// ---------------------------------------------------------------------------
// Slots of the member types the wire records use.

template <typename T>
const Ops& opsFor();

template <typename T>
Slot slotOf(T& target, std::string_view name = {}) {
  return Slot{&target, &opsFor<T>(), name};
}

// The slot of a key nothing declares: any value, skipped.
Slot skipSlot();

namespace ops_detail {

template <typename T, template <typename...> class Of>
struct IsInstance : std::false_type {};
template <template <typename...> class Of, typename... A>
struct IsInstance<Of<A...>, Of> : std::true_type {};
template <typename T, template <typename...> class Of>
inline constexpr bool kIsInstance = IsInstance<T, Of>::value;

template <typename Int>
bool readInt(Scalar& v, Int& out) {
  if (v.kind == Kind::Null) {
    out = 0;
    return true;
  }
  if (v.kind != Kind::Number) return false;
  if (v.num == Scalar::Num::Signed) {
    if (v.i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        v.i > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
      return false;
    }
    out = static_cast<Int>(v.i);
    return true;
  }
  if (v.num == Scalar::Num::Unsigned) {
    if (v.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(v.u);
    return true;
  }
  return false;  // a fraction or an exponent form is not an integer
}

inline std::optional<Slot> noContainer(void*, Kind) { return std::nullopt; }

// A record's keys in the order of its key list; built once per record type.
template <typename R>
const std::vector<std::string_view>& keyNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    auto collect = [&out](std::string_view name, auto&) { out.push_back(name); };
    R record{};
    R::Visit(collect, record);
    return out;
  }();
  return names;
}

// The position of `key` in `names`, searched from just after `hint` first:
// answers list their keys in the same order object after object. -1 when absent.
inline int findKey(const std::vector<std::string_view>& names, std::string_view key, int hint) {
  const int n = static_cast<int>(names.size());
  for (int i = hint + 1; i < n; ++i) {
    if (names[static_cast<std::size_t>(i)] == key) return i;
  }
  for (int i = 0; i <= hint && i < n; ++i) {
    if (names[static_cast<std::size_t>(i)] == key) return i;
  }
  return -1;
}

// Picks the member at a position of the key list.
struct Selector {
  int want;
  int position = 0;
  Slot found{};
  template <typename M>
  [[gnu::always_inline]] void operator()(std::string_view name, M& member) {
    if (position == want) {
      found = slotOf(member, name);
    }
    ++position;
  }
};

}  // namespace ops_detail

template <typename T>
requires std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>
const Ops& intOps() {
  static const Ops ops{
      .mode = Ops::Mode::Normal,
      .want = std::is_same_v<T, std::int32_t> ? "a 32-bit integer" : "a 64-bit integer",
      .scalar = [](void* t, Scalar& v) { return ops_detail::readInt(v, *static_cast<T*>(t)); },
      .open = ops_detail::noContainer,
  };
  return ops;
}

inline const Ops& doubleOps() {
  static const Ops ops{
      .want = "a number",
      .scalar =
          [](void* t, Scalar& v) {
            auto& out = *static_cast<double*>(t);
            if (v.kind == Kind::Null) {
              out = 0;
              return true;
            }
            if (v.kind != Kind::Number) return false;
            out = v.AsDouble();
            return true;
          },
      .open = ops_detail::noContainer,
  };
  return ops;
}

inline const Ops& boolOps() {
  static const Ops ops{
      .want = "a boolean",
      .scalar =
          [](void* t, Scalar& v) {
            auto& out = *static_cast<bool*>(t);
            if (v.kind == Kind::Null) {
              out = false;
              return true;
            }
            if (v.kind != Kind::Bool) return false;
            out = v.boolean;
            return true;
          },
      .open = ops_detail::noContainer,
  };
  return ops;
}

inline const Ops& stringOps() {
  static const Ops ops{
      .want = "a string",
      .scalar =
          [](void* t, Scalar& v) {
            auto& out = *static_cast<std::string*>(t);
            if (v.kind == Kind::Null) {
              out.clear();
              return true;
            }
            if (v.kind != Kind::String) return false;
            out.assign(*v.text);
            return true;
          },
      .open = ops_detail::noContainer,
  };
  return ops;
}

inline const Ops& anyValueOps() {
  static const Ops ops{
      .want = "any value",
      .scalar =
          [](void* t, Scalar& v) {
            auto& out = *static_cast<AnyValue*>(t);
            out = AnyValue{};
            switch (v.kind) {
              case Kind::Bool:
                out.kind = AnyValue::Kind::Bool;
                out.boolean = v.boolean;
                break;
              case Kind::Number:
                out.kind = AnyValue::Kind::Number;
                out.number = v.AsDouble();
                break;
              case Kind::String:
                out.kind = AnyValue::Kind::String;
                out.text.assign(*v.text);
                break;
              default: break;  // null: as if absent
            }
            return true;
          },
      .open = [](void* t, Kind) -> std::optional<Slot> {
        auto& out = *static_cast<AnyValue*>(t);
        out = AnyValue{};
        out.kind = AnyValue::Kind::Other;
        return skipSlot();
      },
  };
  return ops;
}

template <typename T>
const Ops& unusedOps() {
  using V = typename T::value_type;
  static const Ops ops{
      .want = opsFor<V>().want,
      .scalar =
          [](void*, Scalar& v) {
            if (v.kind == Kind::Null) return true;
            if constexpr (std::is_same_v<V, std::string>) {
              return v.kind == Kind::String;  // not copied
            } else {
              V scratch{};
              return opsFor<V>().scalar(&scratch, v);
            }
          },
      .open = ops_detail::noContainer,
  };
  return ops;
}

inline const Ops& skippedListOps() {
  static const Ops ops{
      .want = "an array",
      .scalar = [](void*, Scalar& v) { return v.kind == Kind::Null; },
      .open = [](void*, Kind k) -> std::optional<Slot> {
        if (k != Kind::Array) return std::nullopt;
        return skipSlot();
      },
  };
  return ops;
}

inline const Ops& capturedJSONOps() {
  static const Ops ops{
      .mode = Ops::Mode::Normal,
      .want = "an array",
      .scalar =
          [](void* t, Scalar& v) {
            *static_cast<CapturedJSON*>(t) = CapturedJSON{};
            return v.kind == Kind::Null;
          },
      .open = [](void* t, Kind k) -> std::optional<Slot> {
        if (k != Kind::Array) return std::nullopt;
        static const Ops capture{.mode = Ops::Mode::Capture, .want = "an array"};
        *static_cast<CapturedJSON*>(t) = CapturedJSON{};
        return Slot{t, &capture, {}};
      },
  };
  return ops;
}

template <typename T>
const Ops& optionalOps() {
  using V = typename T::value_type;
  static const Ops ops{
      .want = opsFor<V>().want,
      .scalar =
          [](void* t, Scalar& v) {
            auto& out = *static_cast<T*>(t);
            if (v.kind == Kind::Null) {
              out.reset();
              return true;
            }
            out.emplace();
            return opsFor<V>().scalar(&*out, v);
          },
      .open = [](void* t, Kind k) -> std::optional<Slot> {
        auto& out = *static_cast<T*>(t);
        out.emplace();
        return opsFor<V>().open(&*out, k);
      },
  };
  return ops;
}

template <typename T>
const Ops& vectorOps() {
  static const Ops ops{
      .want = "an array",
      .scalar =
          [](void* t, Scalar& v) {
            static_cast<T*>(t)->clear();
            return v.kind == Kind::Null;
          },
      .open = [](void* t, Kind k) -> std::optional<Slot> {
        if (k != Kind::Array) return std::nullopt;
        static_cast<T*>(t)->clear();
        return Slot{t, &opsFor<T>(), {}};
      },
      .element = [](void* t) -> Slot { return slotOf(static_cast<T*>(t)->emplace_back()); },
      .element_done = [](void*) {},
  };
  return ops;
}

template <typename T>
const Ops& streamedListOps() {
  using V = typename T::value_type;
  static const Ops ops{
      .want = "an array",
      .scalar = [](void*, Scalar& v) { return v.kind == Kind::Null; },
      .open = [](void* t, Kind k) -> std::optional<Slot> {
        if (k != Kind::Array) return std::nullopt;
        return Slot{t, &opsFor<T>(), {}};
      },
      .element = [](void* t) -> Slot {
        auto& list = *static_cast<T*>(t);
        list.scratch = V{};
        return slotOf(list.scratch);
      },
      .element_done =
          [](void* t) {
            auto& list = *static_cast<T*>(t);
            list.consume(std::move(list.scratch));
          },
  };
  return ops;
}

// A record with a key list.
template <typename T>
const Ops& recordOps() {
  static const Ops ops{
      .want = "an object",
      .scalar =
          [](void* t, Scalar& v) {
            if (v.kind != Kind::Null) return false;
            *static_cast<T*>(t) = T{};
            return true;
          },
      .open = [](void* t, Kind k) -> std::optional<Slot> {
        if (k != Kind::Object) return std::nullopt;
        return Slot{t, &opsFor<T>(), {}};
      },
      .member = [](void* t, std::string_view key, int& hint) -> Slot {
        const int at = ops_detail::findKey(ops_detail::keyNames<T>(), key, hint);
        if (at < 0) {
          return skipSlot();
        }
        hint = at;
        ops_detail::Selector select{at};
        T::Visit(select, *static_cast<T*>(t));
        return select.found;
      },
  };
  return ops;
}

template <typename T>
const Ops& opsFor() {
  if constexpr (requires { T::wireOps(); }) {
    // A type with reading rules of its own (a geometry list).
    return T::wireOps();
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
    return intOps<T>();
  } else if constexpr (std::is_same_v<T, double>) {
    return doubleOps();
  } else if constexpr (std::is_same_v<T, bool>) {
    return boolOps();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return stringOps();
  } else if constexpr (std::is_same_v<T, AnyValue>) {
    return anyValueOps();
  } else if constexpr (ops_detail::kIsInstance<T, Unused>) {
    return unusedOps<T>();
  } else if constexpr (std::is_same_v<T, SkippedList>) {
    return skippedListOps();
  } else if constexpr (std::is_same_v<T, CapturedJSON>) {
    return capturedJSONOps();
  } else if constexpr (ops_detail::kIsInstance<T, std::optional>) {
    return optionalOps<T>();
  } else if constexpr (ops_detail::kIsInstance<T, std::vector>) {
    return vectorOps<T>();
  } else if constexpr (ops_detail::kIsInstance<T, StreamedList>) {
    return streamedListOps<T>();
  } else {
    return recordOps<T>();
  }
}

// Reads a whole answer into `record`.
template <typename T>
[[nodiscard]] core::Status DecodeInto(std::string_view body, T& record) {
  return DecodeStream(body, slotOf(record));
}

}  // namespace korvane::cesar2::detail
