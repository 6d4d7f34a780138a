// Writing the records through the foundation's JSON writer, driven by the key lists
// of fields.hpp through the shared record codec.
#include "internal/models/json.hpp"

#include <string>

#include "internal/core/json_compact.hpp"
#include "internal/core/record_codec.hpp"
#include "internal/core/time_format.hpp"
#include "internal/models/fields.hpp"

namespace korvane::models {
namespace {

// Gives the shared codec's Writer the key lists and the handling of timestamps, raw JSON and
// heap-held values.
struct WritePolicy {
  template <typename T>
  using Keys = detail::Schema<T>;
  using Writer = core::record_codec::Writer<WritePolicy>;

  static void Write(Writer& w, const core::TimePoint& t) { w.Out().String(core::FormatRFC3339Nano(t)); }

  static void Write(Writer& w, const RawJSON& raw) {
    if (raw.empty()) {
      w.Out().Null();
      return;
    }
    // Compacted into a separate buffer first, so text that is refused halfway leaves nothing of
    // itself in the output and becomes a plain null.
    std::string compact;
    compact.reserve(raw.text.size());
    if (core::AppendCompactJSON(compact, raw.text)) {
      w.Out().Raw(compact);
    } else {
      w.Out().Null();
    }
  }

  template <typename T>
  static void Write(Writer& w, const HeapOptional<T>& v) {
    if (!v) {
      w.Out().Null();
      return;
    }
    // Goes back through the codec, so a held record is written by its own key list.
    w.Value(*v);
  }

  // A timestamp never counts as empty: kZeroTime is still written under an omitted-when-empty key.
  static bool IsEmpty(const core::TimePoint&) { return false; }
  static bool IsEmpty(const RawJSON& v) { return v.empty(); }
  template <typename T>
  static bool IsEmpty(const HeapOptional<T>& v) {
    // Presence alone decides; a present Address with blank fields is not empty.
    return !v.has_value();
  }
};

}  // namespace

#define KORVANE_MODELS_DEFINE_WRITE(T) \
  void WriteJSON(core::JSONWriter& w, const T& v) { WritePolicy::Writer(w).Value(v); }
KORVANE_MODELS_FOR_EACH_RECORD(KORVANE_MODELS_DEFINE_WRITE)
#undef KORVANE_MODELS_DEFINE_WRITE

void WriteJSON(core::JSONWriter& w, const RawJSON& v) { WritePolicy::Writer(w).Value(v); }

}  // namespace korvane::models
