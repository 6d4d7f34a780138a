#pragma once
// The JSON forms of the domain records and API envelopes.
//
// Writing: keys in declaration order; a key declared omitted-when-empty is left out
// for empty text, 0, false, an absent value or an empty list; every other key is
// written, absent values and empty lists as null; timestamps as RFC 3339 in UTC
// with up to nine fractional digits. Raw JSON members are embedded compacted; one
// that is not valid JSON is written as null rather than breaking the document.
//
// Reading (FromJSON) is for records that come back as stored JSON or request
// bodies: unknown keys are ignored, missing keys and null leave the zero value,
// and a value of the wrong kind, an integer out of range or a malformed timestamp
// fails with an error that names the record and the key path.

#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/models/area.hpp"
#include "internal/models/envelope.hpp"
#include "internal/models/node.hpp"
#include "internal/models/order.hpp"
#include "internal/models/organization.hpp"
#include "internal/models/product.hpp"
#include "internal/models/search_result.hpp"
#include "internal/models/telia.hpp"

namespace korvane::models {

void WriteJSON(core::JSONWriter& w, const Address& v);
void WriteJSON(core::JSONWriter& w, const Organization& v);
void WriteJSON(core::JSONWriter& w, const NodeRef& v);
void WriteJSON(core::JSONWriter& w, const NodeServices& v);
void WriteJSON(core::JSONWriter& w, const Area& v);
void WriteJSON(core::JSONWriter& w, const Node& v);
void WriteJSON(core::JSONWriter& w, const Pricing& v);
void WriteJSON(core::JSONWriter& w, const Product& v);
void WriteJSON(core::JSONWriter& w, const Order& v);
void WriteJSON(core::JSONWriter& w, const MatchingAddress& v);
void WriteJSON(core::JSONWriter& w, const ConnectionPoint& v);
void WriteJSON(core::JSONWriter& w, const SearchResult& v);
void WriteJSON(core::JSONWriter& w, const Meta& v);
void WriteJSON(core::JSONWriter& w, const SuccessResponse& v);
void WriteJSON(core::JSONWriter& w, const Error& v);
void WriteJSON(core::JSONWriter& w, const ErrorResponse& v);
void WriteJSON(core::JSONWriter& w, const TeliaOrderInfo& v);
void WriteJSON(core::JSONWriter& w, const TeliaOrderEvent& v);
void WriteJSON(core::JSONWriter& w, const TeliaAbilityQuoteInfo& v);
// The value itself, null when empty.
void WriteJSON(core::JSONWriter& w, const RawJSON& v);

// A list as a JSON array ([] when empty).
template <typename T>
void WriteJSON(core::JSONWriter& w, const std::vector<T>& list) {
  w.BeginArray();
  for (const auto& item : list) {
    WriteJSON(w, item);
  }
  w.EndArray();
}

// The compact JSON text of a record or a list of records.
template <typename T>
std::string ToJSON(const T& value) {
  core::JSONWriter w;
  WriteJSON(w, value);
  return w.Take();
}

// Reads one record (or a list of NodeRef) from JSON text. Defined for every record
// type above, and for std::vector<NodeRef>. A top-level null gives the zero value.
template <typename T>
[[nodiscard]] core::Result<T> FromJSON(std::string_view json);

}  // namespace korvane::models
