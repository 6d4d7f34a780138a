#pragma once
// How the JSON request bodies of the API are read. Unknown members are ignored, a
// missing member or null leaves the zero value, and a member of another JSON type,
// or a body that is not one JSON object, fails with a message naming the member.
// Invalid UTF-8 is replaced by U+FFFD first, so caller text alone never fails a
// request.

#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/core/error.hpp"
#include "internal/core/record_codec_read.hpp"

namespace korvane::handlers {

// The one list of members per body, specialised beside the body: the reader walks
// it, so a member is read under exactly one key.
template <typename T>
struct Body;

// Kind and range errors keep the wording callers of these endpoints already see; a
// null member or list element leaves the zero value.
struct BodyPolicy {
  using Json = nlohmann::json;
  template <typename T>
  using Keys = Body<T>;

  // Caller text never fails for its encoding: invalid UTF-8 reads as U+FFFD.
  static constexpr core::record_codec::Mending kMending = core::record_codec::Mending::All;
  static constexpr bool kRefuseNUL = false;
  static constexpr int kNestingPrescan = 0;
  static constexpr int kNestingBound = 0;
  static constexpr bool kStripParseErrorTag = false;
  static constexpr bool kKeepNumberTexts = false;
  static constexpr bool kCatchAll = false;

  // "cannot read number priority_tier into string"; the codec names a kind with its
  // article ("a string"), these texts name it bare.
  static core::Error KindError(std::string_view path, std::string_view want, const Json& got) {
    want.remove_prefix(want.find(' ') + 1);
    return core::Errorf("cannot read {} {} into {}", got.type_name(), path.empty() ? "body" : path, want);
  }
  static core::Error RangeError(std::string_view path, const Json& got) {
    return core::Errorf("number {} overflows {} (integer)", got.dump(), path);
  }
};

template <typename T>
core::Result<T> decodeBody(std::string_view body) {
  return core::record_codec::Decode<T, BodyPolicy>(body, "");
}

}  // namespace korvane::handlers
