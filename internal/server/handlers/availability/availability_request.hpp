#pragma once
// Reading and checking the body of POST /api/v1/pricing/availability.
//
// Reading: unknown members are ignored; a missing member or null keeps the zero
// value (max_age_hours stays absent); a member of another JSON type, a
// max_age_hours that is not a whole number, or a body that is not one JSON object
// fails with a message naming the member. Invalid UTF-8 in the body is replaced by
// U+FFFD before parsing, so caller text alone never fails a request, and nesting
// is bounded before anything is built.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/server/handlers/availability/availability_records.hpp"

namespace korvane::handlers {

// The three refusals of a request, in the order they are checked.
inline constexpr std::string_view kInvalidJSONPrefix = "invalid JSON: ";
inline constexpr std::string_view kQueriesRequired = "queries is required and must not be empty";
inline constexpr std::string_view kCallbackRequired = "callback_url is required when refresh is true";

[[nodiscard]] core::Result<AvailabilityRequest> DecodeAvailabilityRequest(std::string_view body);

// The message of the first rule the decoded request breaks (no queries; refresh
// without a callback URL); nullopt when it passes.
std::optional<std::string_view> ValidateAvailabilityRequest(const AvailabilityRequest& req);

// max_age_hours when given, else kDefaultMaxAgeHours. 0 or less means that no
// stored quote is ever reused.
inline std::int64_t EffectiveMaxAgeHours(const AvailabilityRequest& req) {
  return req.MaxAgeHours.value_or(kDefaultMaxAgeHours);
}

}  // namespace korvane::handlers
