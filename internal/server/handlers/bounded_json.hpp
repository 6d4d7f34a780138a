#pragma once
// Parsing JSON from outside (request bodies, stored documents) into an nlohmann
// value with its nesting bounded first: nlohmann's parser and its value's
// destructor recurse, so a deeply nested document could exhaust the stack.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/core/error.hpp"

namespace korvane::handlers {

// The parsed value; an error with the parser's message when `text` is not one
// valid JSON value or nests deeper than core::kMaxJSONDepth levels. Invalid UTF-8
// and escapes of lone surrogates read as U+FFFD (core/json_input.hpp).
[[nodiscard]] core::Result<nlohmann::json> parseBoundedJSON(std::string_view text);

}  // namespace korvane::handlers
