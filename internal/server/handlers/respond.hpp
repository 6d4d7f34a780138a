#pragma once
// The ways every handler answers: a JSON body, the plain error body, the mapped
// supplier-error body, the conditional-GET check and the export paging parameters.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/error.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"

namespace korvane::handlers {

// Sets Content-Type "application/json", the status, and the body that `write` encodes,
// followed by a line feed. Strings have <, > and & escaped; keys come out in the
// order written (maps are written from sorted containers). A failure while encoding
// leaves the body as far as it got and logs "Failed to encode JSON response".
void respondJSONWith(Response& w, int status, const std::function<void(core::JSONWriter&)>& write);

// respondJSONWith for any value that has a WriteJSON(core::JSONWriter&, const T&).
template <typename T>
void respondJSON(Response& w, int status, const T& value) {
  respondJSONWith(w, status, [&value](core::JSONWriter& out) { WriteJSON(out, value); });
}

// The plain error body: {"success":false,"error":{"code":"API_ERROR","message":...}}.
void respondError(Response& w, int status, std::string_view message);

// The error detail of a mapped supplier error.
struct ErrorDetail {
  std::string Code;
  std::string Message;
  std::string Backend;  // left out when empty
};

// The mapped error body: success (always false), then error.
struct ErrorResponse {
  bool Success = false;
  ErrorDetail Error;
};

void WriteJSON(core::JSONWriter& w, const ErrorDetail& v);
void WriteJSON(core::JSONWriter& w, const ErrorResponse& v);

// The status and body for a failed call. Only an error that is itself a supplier
// error is mapped by its code; anything else, an error that merely wraps a supplier
// error included, is 500 "INTERNAL_ERROR" "An internal error occurred".
std::pair<int, ErrorResponse> MapErrorToResponse(const core::Error& err);

// Sets Last-Modified from `last_modified` (UTC, whole seconds). When the request's
// If-Modified-Since reads as an HTTP date not before that, sets status 304 with no
// body and returns true; otherwise returns false and the caller answers in full.
bool checkNotModified(Response& w, const Request& r, std::chrono::system_clock::time_point last_modified);

struct BulkPage {
  std::int64_t page = 1;
  std::int64_t page_size = 10000;
};

// Query `page` (1 when absent, not an integer, or below 1) and `page_size` (10000
// when absent, not an integer or below 1; capped at 10000).
BulkPage parseBulkPagination(const Request& r);

}  // namespace korvane::handlers
