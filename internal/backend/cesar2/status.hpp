#pragma once
// Module-internal: how CESAR2's error answers become BackendError values. The
// body is summarised rather than copied when it says nothing useful: an empty body,
// an HTML error page. The log line of each status is part of the mapping.

#include <optional>
#include <string>
#include <string_view>

#include "internal/backend/backend_error.hpp"
#include "internal/core/error.hpp"

namespace korvane::cesar2 {

// "(failed to read body: <error>)" when the body did not arrive, "(no response
// body)" for an empty or blank one, "(HTML error page)" when it holds "<html" or
// "<HTML", else the body trimmed of surrounding white space, whole.
std::string summarizeErrorBody(std::string_view body, const std::optional<core::Error>& read_error);

// The BackendError of a status of 400 or above, with `body_text` from
// summarizeErrorBody: 401 and 403 UNAUTHORIZED, 404 NOT_FOUND, the rest
// BACKEND_ERROR. Logs the status's line with the fields backend, url, status and body.
backend::BackendError statusError(int status, std::string_view url, const std::string& body_text);

}  // namespace korvane::cesar2
