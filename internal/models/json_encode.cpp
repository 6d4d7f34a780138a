// Writing the records through the foundation's JSON writer, driven by the key lists
// of fields.hpp.
#include "internal/models/json.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/time_format.hpp"
#include "internal/core/json_compact.hpp"
#include "internal/models/fields.hpp"

namespace korvane::models {
namespace {

using detail::Rule;
using detail::Schema;

template <typename T>
concept EncodableRecord = requires { Schema<T>::kName; };

bool isEmpty(const std::string& v) { return v.empty(); }
bool isEmpty(std::int64_t v) { return v == 0; }
bool isEmpty(std::int32_t v) { return v == 0; }
bool isEmpty(double v) { return v == 0; }
bool isEmpty(bool v) { return !v; }
bool isEmpty(const RawJSON& v) { return v.empty(); }
template <typename T>
bool isEmpty(const std::optional<T>& v) {
  return !v.has_value();
}
template <typename T>
bool isEmpty(const HeapOptional<T>& v) {
  return !v.has_value();
}
template <typename T>
bool isEmpty(const std::vector<T>& v) {
  return v.empty();
}
// A record held by value is never empty; only an absent optional one is.
template <EncodableRecord T>
bool isEmpty(const T&) {
  return false;
}
bool isEmpty(const core::TimePoint&) { return false; }

class Encoder {
 public:
  explicit Encoder(core::JSONWriter& w) : w_(w) {}

  template <typename T>
  void operator()(std::string_view key, const T& member, Rule rule) {
    if (rule == Rule::OmitEmpty && isEmpty(member)) {
      return;
    }
    w_.Key(key);
    value(member);
  }

  template <EncodableRecord T>
  void value(const T& record) {
    w_.BeginObject();
    Schema<T>::Visit(*this, record);
    w_.EndObject();
  }

  void value(const std::string& v) { w_.String(v); }
  void value(std::int64_t v) { w_.Int(v); }
  void value(std::int32_t v) { w_.Int(v); }
  void value(double v) { w_.Double(v); }
  void value(bool v) { w_.Bool(v); }
  void value(const core::TimePoint& t) { w_.String(core::FormatRFC3339Nano(t)); }

  void value(const RawJSON& raw) {
    if (raw.empty()) {
      w_.Null();
      return;
    }
    std::string compact;
    compact.reserve(raw.text.size());
    if (core::AppendCompactJSON(compact, raw.text)) {
      w_.Raw(compact);
    } else {
      w_.Null();
    }
  }

  template <typename T>
  void value(const std::optional<T>& v) {
    if (!v) {
      w_.Null();
      return;
    }
    value(*v);
  }

  template <typename T>
  void value(const HeapOptional<T>& v) {
    if (!v) {
      w_.Null();
      return;
    }
    value(*v);
  }

  // A list without elements is an absent list: null, never [].
  template <typename T>
  void value(const std::vector<T>& list) {
    if (list.empty()) {
      w_.Null();
      return;
    }
    w_.BeginArray();
    for (const auto& item : list) {
      value(item);
    }
    w_.EndArray();
  }

 private:
  core::JSONWriter& w_;
};

}  // namespace

#define KORVANE_MODELS_DEFINE_WRITE(T) \
  void WriteJSON(core::JSONWriter& w, const T& v) { Encoder(w).value(v); }
KORVANE_MODELS_FOR_EACH_RECORD(KORVANE_MODELS_DEFINE_WRITE)
#undef KORVANE_MODELS_DEFINE_WRITE

void WriteJSON(core::JSONWriter& w, const RawJSON& v) { Encoder(w).value(v); }

}  // namespace korvane::models
