#pragma once
// Module-internal: cached rows back into domain records, and the readers of the
// JSON values stored in them. Exposed for the module's tests.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/ent/cache_entities.hpp"
#include "internal/logging/logging.hpp"
#include "internal/models/node.hpp"
#include "internal/models/product.hpp"

namespace korvane::backend::detail {

// The value under `key` of a decoded JSON object. A missing key (or an object that
// is none) gives the zero value silently; a value of another kind gives the zero
// value and the warning "type mismatch in properties" on `entry`, with key,
// actual_type and expected_type ("string" or "number"). Numbers may be integers or
// doubles (truncated toward zero), converted to the result's width.
std::string extractStringField(const nlohmann::json& object, std::string_view key, const logging::Entry& entry);
std::int32_t extractInt32Field(const nlohmann::json& object, std::string_view key, const logging::Entry& entry);
std::int64_t extractInt64Field(const nlohmann::json& object, std::string_view key, const logging::Entry& entry);

// A cached node as a record. `connection_state_set` tells whether the row's state
// was not NULL (the entity layer reads NULL as 0): an unset state reads "unknown",
// as the storage queries read it. Services only when a flag is set; the address
// only when the street is not empty.
models::Node cachedNodeToModel(const ent::CachedNode& row, bool connection_state_set);

// A cached product as a record; pricing only when a price is above 0.
models::Product cachedProductToModel(const ent::CachedProduct& row);

}  // namespace korvane::backend::detail
