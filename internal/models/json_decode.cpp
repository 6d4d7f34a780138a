// Reading records back from JSON, driven by the key lists of fields.hpp through the
// shared record codec. nlohmann parses the text (ordered_json, so that raw members
// keep their key order); the codec checks each member's kind and range.
#include "internal/core/time_format.hpp"
#include "internal/models/json.hpp"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/core/json_compact.hpp"
#include "internal/core/record_codec_read.hpp"
#include "internal/models/fields.hpp"

namespace korvane::models {
namespace {

namespace codec = core::record_codec;

struct ReadPolicy {
  using Json = nlohmann::ordered_json;
  template <typename T>
  using Keys = detail::Schema<T>;

  static constexpr bool kKindErrorShowsNumber = true;
  // Escapes of lone surrogates read as U+FFFD, as in every reader. Invalid UTF-8
  // stays refused: what this reads is our own writers' output.
  static constexpr codec::Mending kMending = codec::Mending::ValidUTF8;
  static constexpr bool kRefuseNUL = true;
  static constexpr int kNestingPrescan = 0;
  static constexpr int kNestingBound = 0;
  static constexpr bool kStripParseErrorTag = true;
  static constexpr bool kKeepNumberTexts = false;
  static constexpr bool kCatchAll = false;

  using Reader = codec::Reader<ReadPolicy>;

  static core::Status Read(const Reader& r, const Json& j, core::TimePoint& out, std::string_view path) {
    if (!j.is_string()) {
      return core::Fail(r.KindError(path, "an RFC 3339 timestamp", j));
    }
    auto t = core::ParseRFC3339(j.get_ref<const std::string&>());
    if (!t) {
      return core::Fail(path.empty() ? t.error() : core::Wrap(t.error(), path));
    }
    out = *t;
    return {};
  }

  // Kept as compact text with the writer's escapes, so that writing the record again
  // gives the bytes it was read from (number forms aside: nlohmann keeps the value,
  // not its spelling). A value nested deeper than the writer embeds is refused here:
  // dump() recurses, and the writer would otherwise put null in its place.
  static core::Status Read(const Reader&, const Json& j, RawJSON& out, std::string_view path) {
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
  static core::Status Read(const Reader& r, const Json& j, HeapOptional<T>& out, std::string_view path) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    if (auto st = r.Read(j, value, path); !st) {
      return st;
    }
    out = std::move(value);
    return {};
  }

  // Whether `j` nests at most `limit` levels, counted as kMaxJSONDepth counts them.
  // Outside input can nest a value arbitrarily deep, so the walk keeps its own stack
  // rather than recursing.
  static bool nestsWithin(const Json& j, int limit) {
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
};

}  // namespace

template <typename T>
struct TypeName {
  static constexpr std::string_view kName = detail::Schema<T>::kName;
};
template <>
struct TypeName<std::vector<NodeRef>> {
  static constexpr std::string_view kName = "NodeRef list";
};

template <typename T>
core::Result<T> FromJSON(std::string_view json) {
  return codec::Decode<T, ReadPolicy>(json, TypeName<T>::kName);
}

#define KORVANE_MODELS_INSTANTIATE_FROM(T) template core::Result<T> FromJSON<T>(std::string_view);
KORVANE_MODELS_FOR_EACH_RECORD(KORVANE_MODELS_INSTANTIATE_FROM)
KORVANE_MODELS_INSTANTIATE_FROM(std::vector<NodeRef>)
#undef KORVANE_MODELS_INSTANTIATE_FROM

}  // namespace korvane::models
