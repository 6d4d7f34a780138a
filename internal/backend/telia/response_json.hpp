#pragma once
// The JSON forms of Telia's answers, as the API returns them and the quote and
// order stores keep them.
//
// TWFAbilityResponse and the records in it: the field names as keys, in
// declaration order; "Reference" is left out when empty; every other key is
// written, absent records, empty lists and empty maps as null.
//
// TWFOrderResponse and the records in it: snake_case keys, each left out when
// empty, zero, false or absent; the AbilityAddress and AbilityContact inside a
// side are written as in the Ability form, every key present.
//
// Maps are written with their keys in byte order. Reading back ignores unknown
// keys, leaves missing keys and null at the zero value, and fails on a value of the
// wrong kind, naming the record and the key path. What the writer wrote reads back
// into an equal record, and writing that again gives the same bytes.

#include <string>
#include <string_view>

#include "internal/backend/telia/ability_records.hpp"
#include "internal/backend/telia/order_records.hpp"
#include "internal/core/error.hpp"
#include "internal/core/json_writer.hpp"

namespace korvane::telia {

void WriteJSON(core::JSONWriter& w, const TWFAbilityResponse& v);
void WriteJSON(core::JSONWriter& w, const TWFOrderResponse& v);

std::string ToJSON(const TWFAbilityResponse& v);
std::string ToJSON(const TWFOrderResponse& v);

// Defined for TWFAbilityResponse and TWFOrderResponse. A top-level null gives the
// zero value.
template <typename T>
[[nodiscard]] core::Result<T> FromJSON(std::string_view json);

}  // namespace korvane::telia
