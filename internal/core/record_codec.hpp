#pragma once
// Detail header: include it only from the .cpp files that define a module's JSON
// forms (models, the Telia answers, the portal replies, the Telia request bodies). It is the writing half of
// the one record codec; record_codec_read.hpp is the reading half.
//
// A module lists each record's keys once, as a Schema<T> whose
//   template <typename V, typename R> static void Visit(V& v, R& r)
// calls v(key, member, option...) per field in the order the keys are written; `r`
// is const when writing and mutable when reading. The writer takes a Rule as the
// option (Always when none is given); the reader hands any option to the policy.
//
// The policy is a small type that names the module's key lists and handles what
// differs between modules:
//   template <typename T> using Keys = Schema<T>;
//   static void Write(Writer<Policy>&, const X&);  for each leaf type of its own
//   static bool IsEmpty(const X&);                 for the same types
// Text, booleans, integers, doubles, std::optional, std::vector and the records
// themselves are handled here: an absent optional and an empty list are written as
// null (never []), and a record held by value is never empty.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/core/json_writer.hpp"

namespace korvane::core::record_codec {

enum class Rule { Always, OmitEmpty };
inline constexpr Rule kAlways = Rule::Always;
inline constexpr Rule kOmit = Rule::OmitEmpty;

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <typename T>
inline constexpr bool kIsList = false;
template <typename T>
inline constexpr bool kIsList<std::vector<T>> = true;

// Whether the policy lists keys for T; the primary Schema template is left
// undefined, so only the specialised records are complete.
template <typename Policy, typename T>
concept Record = requires {
  sizeof(typename Policy::template Keys<T>);
};

template <typename Policy>
class Writer {
 public:
  explicit Writer(JSONWriter& w) : w_(w) {}

  JSONWriter& Out() { return w_; }

  template <typename T>
  void operator()(std::string_view key, const T& member, Rule rule = Rule::Always) {
    if (rule == Rule::OmitEmpty && IsEmpty(member)) {
      return;
    }
    if constexpr (std::is_same_v<T, std::string>) {
      // The same bytes as Key then String, but a key and text that need no
      // escapes are copied in one step; texts are most members of most records.
      w_.Field(key, member);
    } else {
      w_.Key(key);
      Value(member);
    }
  }

  template <typename T>
  void Value(const T& v) {
    if constexpr (Record<Policy, T>) {
      w_.BeginObject();
      Policy::template Keys<T>::Visit(*this, v);
      w_.EndObject();
    } else if constexpr (std::is_same_v<T, std::string>) {
      w_.String(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      w_.Bool(v);
    } else if constexpr (std::is_integral_v<T>) {
      w_.Int(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      w_.Double(v);
    } else if constexpr (kIsOptional<T>) {
      if (!v) {
        w_.Null();
        return;
      }
      Value(*v);
    } else if constexpr (kIsList<T>) {
      if (v.empty()) {
        w_.Null();
        return;
      }
      w_.BeginArray();
      for (const auto& item : v) {
        Value(item);
      }
      w_.EndArray();
    } else {
      Policy::Write(*this, v);
    }
  }

  template <typename T>
  static bool IsEmpty(const T& v) {
    if constexpr (Record<Policy, T>) {
      return false;
    } else if constexpr (std::is_same_v<T, std::string>) {
      return v.empty();
    } else if constexpr (std::is_same_v<T, bool>) {
      return !v;
    } else if constexpr (std::is_arithmetic_v<T>) {
      return v == 0;
    } else if constexpr (kIsOptional<T>) {
      return !v.has_value();
    } else if constexpr (kIsList<T>) {
      return v.empty();
    } else {
      return Policy::IsEmpty(v);
    }
  }

 private:
  JSONWriter& w_;
};

}  // namespace korvane::core::record_codec
