#pragma once
// The error of every supplier call. A BackendError is a typed payload riding on a
// core::Error: the error's text is the BackendError's text, its cause is the
// BackendError's cause (so identity checks reach through it), and callers find the
// supplier, code and message again with err.As<BackendError>().
//
//   return core::Fail(NewBackendError("cesar2", kCodeNotFound, "resource not found: x"));

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::backend {

// Codes set by the supplier clients.
inline constexpr std::string_view kCodeBackendError = "BACKEND_ERROR";
inline constexpr std::string_view kCodeUnauthorized = "UNAUTHORIZED";
inline constexpr std::string_view kCodeNotFound = "NOT_FOUND";
inline constexpr std::string_view kCodeValidationError = "VALIDATION_ERROR";
// Recognised by the HTTP API; no client sets them.
inline constexpr std::string_view kCodeTimeout = "TIMEOUT";
inline constexpr std::string_view kCodeRateLimit = "RATE_LIMIT";

class BackendError : public core::ErrorDetail {
 public:
  std::string Backend;  // client name: "cesar2", "telia"
  std::string Code;
  std::string Message;
  std::optional<core::Error> Err;  // the wrapped cause, if any
  std::string RequestID;
  // Absent until the first WithContext.
  std::optional<std::map<std::string, std::string>> Context;

  // "[backend] CODE: message", then " (request_id=<id>)" when there is a request
  // id, then " (<cause text>)" when there is a cause.
  std::string Error() const;
  // The wrapped cause, or nullptr.
  const core::Error* Unwrap() const { return Err ? &*Err : nullptr; }

  // Set in place and give the same value back, for chaining before conversion.
  BackendError& WithRequestID(std::string id);
  BackendError& WithContext(std::string key, std::string value);
  // The context entries; an empty map (and no change) when there are none.
  std::map<std::string, std::string> GetContext() const;

  // The core::Error carrying a copy of this value. Implicit, so a BackendError can
  // be handed to core::Fail directly.
  operator core::Error() const;  // NOLINT(google-explicit-constructor)
};

// A BackendError with these four fields, no request id and no context.
BackendError NewBackendError(std::string backend, std::string_view code, std::string message,
                             std::optional<core::Error> cause = std::nullopt);

// True exactly when `err` itself (not something it wraps) is a BackendError of
// code kCodeNotFound.
bool IsNotFoundError(const core::Error& err);

}  // namespace korvane::backend
