/*
 * Turns warnings and errors into JSON through one shared template and shortens long values.
 */
#include "internal/backend/parse_result.hpp"

namespace korvane::backend {
namespace {

constexpr std::size_t kMaxValueBytes = 200;

// Both entry types fit because their field names match; keep them in step.
template <typename Entry>
void writeEntry(core::JSONWriter& out, const Entry& e) {
  out.BeginObject().Field("path", e.Path).Field("message", e.Message);
  if (!e.Value.empty()) {
    out.Field("value", e.Value);
  }
  if (!e.Type.empty()) {
    out.Field("type", e.Type);
  }
  out.EndObject();
}

}  // namespace

std::string truncateValue(std::string_view text) {
  if (text.size() <= kMaxValueBytes) {
    return std::string(text);
  }
  // A text of 201 bytes comes out as 203, so results can exceed the limit by three bytes.
  std::string out(text.substr(0, kMaxValueBytes));
  out += "...";
  return out;
}

void WriteJSON(core::JSONWriter& out, const ParseWarning& warning) { writeEntry(out, warning); }
void WriteJSON(core::JSONWriter& out, const ParseError& error) { writeEntry(out, error); }

}  // namespace korvane::backend
