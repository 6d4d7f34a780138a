// Reading records back from JSON, driven by the key lists of fields.hpp. nlohmann
// parses the text (ordered_json, so that raw members keep their key order); the
// walk over the parsed value checks each member's kind and range.
#include "internal/core/time_format.hpp"
#include "internal/models/json.hpp"

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/core/json_compact.hpp"
#include "internal/core/json_input.hpp"
#include "internal/core/utf8.hpp"
#include "internal/models/fields.hpp"

namespace korvane::models {
namespace {

using detail::Rule;
using detail::Schema;
using Json = nlohmann::ordered_json;

template <typename T>
concept Record = requires { Schema<T>::kName; };

std::string keyPath(std::string_view parent, std::string_view key) {
  if (parent.empty()) {
    return std::string(key);
  }
  std::string out(parent);
  out += '.';
  out += key;
  return out;
}

std::string indexPath(std::string_view parent, std::size_t i) {
  return std::string(parent) + "[" + std::to_string(i) + "]";
}

// "at <path>: " for member errors; nothing at the top level.
core::Error kindError(std::string_view path, std::string_view want, const Json& got) {
  const std::string where = path.empty() ? std::string() : std::string(path) + ": ";
  if (got.is_number()) {
    return core::Errorf("{}expected {}, got number {}", where, want, got.dump());
  }
  return core::Errorf("{}expected {}, got {}", where, want, got.type_name());
}

// Reads integers the strict way: a fraction or exponent form is not an integer.
template <typename Int>
core::Status readInt(const Json& j, Int& out, std::string_view path) {
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    const auto v = j.get<std::int64_t>();
    if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) {
      return core::Fail(core::Errorf("{}: number {} out of range", path, v));
    }
    out = static_cast<Int>(v);
    return {};
  }
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return core::Fail(core::Errorf("{}: number {} out of range", path, v));
    }
    out = static_cast<Int>(v);
    return {};
  }
  return core::Fail(kindError(path, "an integer", j));
}

class Decoder;

core::Status read(const Json& j, std::string& out, std::string_view path) {
  if (!j.is_string()) {
    return core::Fail(kindError(path, "a string", j));
  }
  out = j.get<std::string>();
  return {};
}
core::Status read(const Json& j, std::int64_t& out, std::string_view path) { return readInt(j, out, path); }
core::Status read(const Json& j, std::int32_t& out, std::string_view path) { return readInt(j, out, path); }
core::Status read(const Json& j, double& out, std::string_view path) {
  if (!j.is_number()) {
    return core::Fail(kindError(path, "a number", j));
  }
  out = j.get<double>();
  return {};
}
core::Status read(const Json& j, bool& out, std::string_view path) {
  if (!j.is_boolean()) {
    return core::Fail(kindError(path, "a boolean", j));
  }
  out = j.get<bool>();
  return {};
}
core::Status read(const Json& j, core::TimePoint& out, std::string_view path) {
  if (!j.is_string()) {
    return core::Fail(kindError(path, "an RFC 3339 timestamp", j));
  }
  auto t = core::ParseRFC3339(j.get_ref<const std::string&>());
  if (!t) {
    return core::Fail(path.empty() ? t.error() : core::Wrap(t.error(), path));
  }
  out = *t;
  return {};
}
// Whether `j` nests at most `limit` levels, counted as kMaxJSONDepth counts them.
// Outside input can nest a value arbitrarily deep, so the walk keeps its own stack
// rather than recursing.
bool nestsWithin(const Json& j, int limit) {
  std::vector<std::pair<const Json*, int>> pending{{&j, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) {
      return false;
    }
    if (value->is_structured()) {
      for (const Json& child : *value) {
        pending.emplace_back(&child, depth + 1);
      }
    }
  }
  return true;
}

// Kept as compact text with the writer's escapes, so that writing the record again
// gives the bytes it was read from (number forms aside: nlohmann keeps the value,
// not its spelling). A value nested deeper than the writer embeds is refused here:
// dump() recurses, and the writer would otherwise put null in its place.
core::Status read(const Json& j, RawJSON& out, std::string_view path) {
  if (!nestsWithin(j, core::kMaxJSONDepth)) {
    return core::Fail(core::Errorf("{}: nested deeper than {} levels", path, core::kMaxJSONDepth));
  }
  std::string text;
  if (!core::AppendCompactJSON(text, j.dump())) {
    return core::Fail(core::Errorf("{}: not embeddable JSON", path));
  }
  out.text = std::move(text);
  return {};
}
template <typename T>
core::Status read(const Json& j, std::optional<T>& out, std::string_view path);
template <typename T>
core::Status read(const Json& j, HeapOptional<T>& out, std::string_view path);
template <typename T>
core::Status read(const Json& j, std::vector<T>& out, std::string_view path);
template <Record T>
core::Status read(const Json& j, T& out, std::string_view path);

// Visits a record's fields and reads each member that is present and not null
// (null leaves the zero value, as a missing key does). The first failure sticks.
class Decoder {
 public:
  Decoder(const Json& object, std::string_view path) : object_(object), path_(path) {}

  template <typename T>
  void operator()(std::string_view key, T& member, Rule) {
    if (!status_) {
      return;
    }
    const auto it = object_.find(key);
    if (it == object_.end()) {
      return;
    }
    if (it->is_null()) {
      member = T{};
      return;
    }
    status_ = read(*it, member, keyPath(path_, key));
  }

  core::Status Result() && { return std::move(status_); }

 private:
  const Json& object_;
  std::string_view path_;
  core::Status status_;
};

template <typename T>
core::Status read(const Json& j, std::optional<T>& out, std::string_view path) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto st = read(j, value, path); !st) {
    return st;
  }
  out = std::move(value);
  return {};
}

template <typename T>
core::Status read(const Json& j, HeapOptional<T>& out, std::string_view path) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto st = read(j, value, path); !st) {
    return st;
  }
  out = std::move(value);
  return {};
}

template <typename T>
core::Status read(const Json& j, std::vector<T>& out, std::string_view path) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_array()) {
    return core::Fail(kindError(path, "an array", j));
  }
  std::vector<T> items;
  items.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    T item{};
    if (!j[i].is_null()) {
      if (auto st = read(j[i], item, indexPath(path, i)); !st) {
        return st;
      }
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <Record T>
core::Status read(const Json& j, T& out, std::string_view path) {
  if (!j.is_object()) {
    return core::Fail(kindError(path, "an object", j));
  }
  T value{};
  Decoder d(j, path);
  Schema<T>::Visit(d, value);
  if (auto st = std::move(d).Result(); !st) {
    return st;
  }
  out = std::move(value);
  return {};
}

// "[json.exception.parse_error.101] parse error at ..." without its bracketed tag.
std::string parseErrorText(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (const auto close = what.find("] "); !what.empty() && what.front() == '[' && close != what.npos) {
    what.remove_prefix(close + 2);
  }
  return std::string(what);
}

template <typename T>
core::Result<T> decode(std::string_view text, std::string_view name) {
  // nlohmann's parser takes a NUL byte for the end of the input and would accept
  // whatever follows it; JSON allows no raw NUL anywhere.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return core::Fail(core::Errorf("parse {}: invalid JSON: NUL byte at offset {}", name, nul));
  }
  try {
    // Escapes of lone surrogates read as U+FFFD, as in every reader. Invalid UTF-8
    // stays refused: what this reads is our own writers' output, which never
    // holds any, so a byte of it means the text is not what it claims to be.
    const bool utf8 = core::IsValidUTF8(text);
    const core::MendedJSON mended = core::MendJSONText(utf8 ? text : std::string_view());
    const std::string_view input = utf8 ? mended.Text() : text;
    const Json j = Json::parse(input.begin(), input.end());
    T value{};
    if (!j.is_null()) {
      if (auto st = read(j, value, ""); !st) {
        return core::Fail(core::Wrapf(st.error(), "parse {}", name));
      }
    }
    return value;
  } catch (const nlohmann::json::exception& e) {
    return core::Fail(core::Errorf("parse {}: invalid JSON: {}", name, parseErrorText(e)));
  }
}

}  // namespace

template <typename T>
struct TypeName {
  static constexpr std::string_view kName = Schema<T>::kName;
};
template <>
struct TypeName<std::vector<NodeRef>> {
  static constexpr std::string_view kName = "NodeRef list";
};

template <typename T>
core::Result<T> FromJSON(std::string_view json) {
  return decode<T>(json, TypeName<T>::kName);
}

#define KORVANE_MODELS_INSTANTIATE_FROM(T) template core::Result<T> FromJSON<T>(std::string_view);
KORVANE_MODELS_FOR_EACH_RECORD(KORVANE_MODELS_INSTANTIATE_FROM)
KORVANE_MODELS_INSTANTIATE_FROM(std::vector<NodeRef>)
#undef KORVANE_MODELS_INSTANTIATE_FROM

}  // namespace korvane::models
