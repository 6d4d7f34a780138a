/*
 * Turns a failed CESAR2 answer into one log line and one BackendError. summarizeErrorBody first
 * reduces the body, or the failure to read it, to a text; statusError then puts that text in the
 * log fields and, except for a 401, in the error message as well. The status alone picks the log
 * level and the error code.
 */
#include "internal/backend/cesar2/status.hpp"

#include <fmt/format.h>

#include "internal/backend/cesar2/client.hpp"
#include "internal/core/text.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::cesar2 {
namespace {

constexpr std::string_view kAuthLog =
    "CESAR2 authentication failed \u2014 check CESAR2_USERNAME and CESAR2_PASSWORD in env file";
constexpr std::string_view kAuthMessage =
    "authentication failed (401) \u2014 check CESAR2_USERNAME and CESAR2_PASSWORD";
constexpr std::string_view kErrorLog = "CESAR2 error response";
constexpr std::string_view kNotFoundLog = "CESAR2 resource not found";

}  // namespace

std::string summarizeErrorBody(std::string_view body, const std::optional<core::Error>& read_error) {
  // A read error wins over any part of the body that did arrive, so a cut-off text is not reported
  // as the whole answer.
  if (read_error) {
    return fmt::format("(failed to read body: {})", read_error->Message());
  }
  const std::string_view trimmed = core::TrimSpace(body);
  if (trimmed.empty()) {
    return "(no response body)";
  }
  if (trimmed.find("<html") != std::string_view::npos || trimmed.find("<HTML") != std::string_view::npos) {
    return "(HTML error page)";
  }
  // `trimmed` is only a view into the caller's buffer, so the result must be a copy of its own.
  return std::string(trimmed);
}

backend::BackendError statusError(int status, std::string_view url, const std::string& body_text) {
  auto line = logging::WithField("backend", kBackendName)
                  .WithField("url", url)
                  .WithField("status", status)
                  .WithField("body", body_text);
  const std::string backend_name(kBackendName);
  switch (status) {
    // The 401 message is fixed and leaves the body to the log. A 403 shares its error code but
    // carries the body, so only the message tells the two apart.
    case 401:
      std::move(line).Warn(kAuthLog);
      return backend::NewBackendError(backend_name, backend::kCodeUnauthorized, std::string(kAuthMessage));
    case 403:
      std::move(line).Warn(kErrorLog);
      return backend::NewBackendError(backend_name, backend::kCodeUnauthorized,
                                      fmt::format("access denied: {}", body_text));
    case 404:
      std::move(line).Debug(kNotFoundLog);
      return backend::NewBackendError(backend_name, backend::kCodeNotFound,
                                      fmt::format("resource not found: {}", body_text));
    // For example, 503 with an empty body gives "HTTP 503: (no response body)".
    default:
      std::move(line).Warn(kErrorLog);
      return backend::NewBackendError(backend_name, backend::kCodeBackendError,
                                      fmt::format("HTTP {}: {}", status, body_text));
  }
}

}  // namespace korvane::cesar2
