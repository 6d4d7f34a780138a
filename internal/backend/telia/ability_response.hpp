#pragma once
// Reading Telia's answers to an Ability request. The synchronous answer is normally
// an acceptance acknowledgment carrying a reference (the quote is pending); the
// priced Ability document arrives later at the webhook. Both go through the same
// parser.
//
// Element names are matched by local name. Texts are kept as received unless
// trimming is named. An unreadable number never fails the parse: it gives 0 and,
// where a reader needs to know, a warning.

#include <string_view>

#include "internal/backend/parse_result.hpp"
#include "internal/backend/telia/ability_records.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

// The whole report. Errors: "unmarshal" (the body is not a readable SOAP
// envelope) and "type" (neither an acknowledgment with a reference nor an
// Ability). Warnings carry empty value and type.
backend::ParseResult<TWFAbilityResponse> parseAbilityResponseWithResult(std::string_view body);

// The data, or BackendError {"telia", BACKEND_ERROR, first error's message}.
// Warnings are dropped.
[[nodiscard]] core::Result<TWFAbilityResponse> parseAbilityResponse(std::string_view body);

}  // namespace korvane::telia
