/*
 * Sorts lookup errors by walking the Cause() chain from the outermost error inward, so a
 * BackendError counts however deeply it is wrapped. One check falls back on the message text; the
 * other also requires that the BackendError wraps a further error.
 */
#include "internal/queueworker/server_errors.hpp"

#include <string>
#include <string_view>

#include "internal/backend/backend_error.hpp"

namespace korvane::queueworker {

bool isRateLimitOrServerError(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    const auto* be = e->As<backend::BackendError>();
    if (be != nullptr && be->Code == backend::kCodeRateLimit) {
      return true;
    }
  }
  // Only the message of `err` itself is searched, not that of each cause.
  const std::string& text = err.Message();
  for (std::string_view prefix : {"status ", "HTTP "}) {
    for (std::string_view code : {"429", "500", "502", "503"}) {
      if (text.find(std::string(prefix) + std::string(code)) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

bool isTransportOrTokenFailure(const core::Error& err) {
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    const auto* be = e->As<backend::BackendError>();
    if (be != nullptr && be->Unwrap() != nullptr &&
        (be->Code == backend::kCodeBackendError || be->Code == backend::kCodeUnauthorized)) {
      return true;
    }
  }
  return false;
}

}  // namespace korvane::queueworker
