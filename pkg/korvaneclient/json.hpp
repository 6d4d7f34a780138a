#pragma once
// The JSON forms of the client records (records.hpp states the omission rules).

#include <vector>

#include "internal/core/json_writer.hpp"
#include "pkg/korvaneclient/records.hpp"

namespace korvane::korvaneclient {

void WriteJSON(core::JSONWriter& w, const Address& v);
void WriteJSON(core::JSONWriter& w, const NodeServices& v);
void WriteJSON(core::JSONWriter& w, const NodeRef& v);
void WriteJSON(core::JSONWriter& w, const Node& v);
void WriteJSON(core::JSONWriter& w, const Area& v);
void WriteJSON(core::JSONWriter& w, const ConnectionPoint& v);
// The value compacted, null when it is not valid JSON (callers omit empty ones).
void WriteJSON(core::JSONWriter& w, const JSONValue& v);

// A list as a JSON array ([] when empty).
template <typename T>
void WriteJSON(core::JSONWriter& w, const std::vector<T>& list) {
  w.BeginArray();
  for (const auto& item : list) {
    WriteJSON(w, item);
  }
  w.EndArray();
}

}  // namespace korvane::korvaneclient
